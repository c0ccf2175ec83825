// SPDX-License-Identifier: MIT
#include "window/ErrorBox.h"

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <string>

#include "window/RunHandler.h"

namespace {

TErrorBox::TRecorder& Recorder() {
    static TErrorBox::TRecorder recorder;
    return recorder;
}

QString Caption() {
    const QByteArray path = QFile::encodeName(QCoreApplication::applicationFilePath());
    return QFile::decodeName(QByteArray::fromStdString(ApplicationTitle(path.toStdString())));
}

}  // namespace

void TErrorBox::Show(QWidget* parent, std::string_view message) {
    const QString text = QString::fromStdString(ErrorBoxText(message));
    if (Recorder()) {
        Recorder()(Caption(), text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, Caption(), text, QMessageBox::Ok, parent);
    // The message may quote what the user typed: show it as it is, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TErrorBox::SetRecorder(TRecorder recorder) {
    Recorder() = std::move(recorder);
}
