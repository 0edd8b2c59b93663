import QtQuick 2.8
import QtQuick.Window 2.2

// A root file that fails to load: the type does not exist.
Window {
    NoSuchElement { }
}
