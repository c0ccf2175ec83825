// SPDX-License-Identifier: MIT
// The program's start-up: the application, its one window, the event loop. The socket layer
// needs no start-up of its own on POSIX systems, so the application comes first; closing the
// window ends the loop, and the program, with exit code 0.

#include <QApplication>

#include "window/Unit1.h"

int main(int argc, char* argv[]) {
    // The program reads no command line: Qt is shown only the program's own name.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication application(qtArgc, argv);
    // Lets Wayland desktops match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.ostrevan.ostrevan"));
    TForm1 Form1;
    Form1.show();
    return QApplication::exec();
}
