// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <functional>
#include <string_view>

class QWidget;

// The application's standard error box, which shows every error that escapes a handler: the
// error's message (with the "." rule of ErrorBoxText), a critical icon and one OK button, and the
// application's title as caption.
class TErrorBox {
public:
    // `message` is UTF-8, as the query layer's errors carry it.
    static void Show(QWidget* parent, std::string_view message);

    // Tests hand the box to a recorder instead of facing a modal dialog; an empty recorder brings
    // the real box back.
    using TRecorder = std::function<void(const QString& caption, const QString& text)>;
    static void SetRecorder(TRecorder recorder);
};
