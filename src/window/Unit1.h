// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>
#include <memory>

#include "query/UdpSocket.h"

QT_BEGIN_NAMESPACE
namespace Ui {
class TForm1;
}
QT_END_NAMESPACE

// The program's only window: the report memo, the address and port boxes, "Инфо" and "Выход",
// and the home page link. Everything it starts with (layout, captions, default address and port,
// the socket's settings) comes from its form file, resources/Unit1.ui.
//
// One query, from the click to the memo: btnInfoClick hands the window's controls and UdpSocket1
// to RunInfoClick (InfoClick.h), which clears Memo1, reads the two boxes, runs ExchangeQuery (the
// datagram exchange), DecodeReply (the reply's fields) and ReportLines (the memo's lines), and
// appends each line to Memo1 as it comes. An error that escapes a handler (a bad port text, a short
// reply) ends up in TErrorBox.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The form's events, each run through Dispatch.
    void btnInfoClick();
    void btnCloseClick();
    void lblURLClick();
    void lblURLMouseMove();
    void lblURLMouseLeave();

    // The form's socket component.
    TUdpSocket UdpSocket1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Loaded();
    void SetURLColor(const QColor& color);

    // Runs one handler; what escapes it, of whatever kind, is shown in the error box, and the
    // window carries on.
    template <class THandler>
    void Dispatch(THandler handler);

    std::unique_ptr<Ui::TForm1> ui_;
    bool urlPressed_ = false;  // the left button went down on lblURL
};
