// SPDX-License-Identifier: MIT
// Shows one window on whatever platform QT_QPA_PLATFORM names, writes "idle" to its standard
// output once the window is exposed and the event loop has nothing left to do, and quits. Built
// three times with the same flags: with the program's form (OSTREVAN_LAUNCH_FORM), with a bare
// dialog of the same size, and with that dialog showing one label (OSTREVAN_LAUNCH_LABEL: the
// first text on screen is what sets up the fonts), so the benchmark can set them side by side.

#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QWindow>

#ifdef OSTREVAN_LAUNCH_FORM
#include "window/Unit1.h"
using TShownWindow = TForm1;
#else
#include <QDialog>
#include <QLabel>
using TShownWindow = QDialog;
#endif

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    TShownWindow window;
#ifndef OSTREVAN_LAUNCH_FORM
    window.resize(525, 221);  // the form's client area
#ifdef OSTREVAN_LAUNCH_LABEL
    QLabel label(QStringLiteral("IP адрес сервера:"), &window);
#endif
#endif
    window.show();

    bool reported = false;
    // aboutToBlock: every event that start-up posted has been handled and the loop would sleep.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     &application, [&] {
                         const QWindow* handle = window.windowHandle();
                         if (reported || handle == nullptr || !handle->isExposed()) {
                             return;
                         }
                         reported = true;
                         static constexpr char kIdle[] = "idle\n";
                         if (::write(STDOUT_FILENO, kIdle, sizeof kIdle - 1) < 0) {
                             QApplication::exit(1);
                             return;
                         }
                         QApplication::quit();
                     });
    return QApplication::exec();
}
