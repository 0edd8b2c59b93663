/*
 * Builds the event that carries one call-state text to its receiver.
 */
#include "CallStateEvent.h"

CallStateEvent::CallStateEvent(const QString &stateText) : QEvent(EventType), m_stateText(stateText)
{
}
