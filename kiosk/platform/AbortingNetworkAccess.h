#pragma once

#include <QQmlNetworkAccessManagerFactory>

// The network of the screen's QML engine. Qt's XMLHttpRequest, when it is
// aborted, disconnects every signal of its network reply before it lets the
// reply go, which also cuts the reply off from its request on Qt's network
// thread: the request goes on, holding one of the few connections Qt opens
// to a host until the server answers or closes. The replies of this network
// stand between the two, and abort the request itself when the script lets
// its reply go unfinished.
class AbortingNetworkAccessFactory : public QQmlNetworkAccessManagerFactory
{
public:
    QNetworkAccessManager *create(QObject *parent) override;
};
