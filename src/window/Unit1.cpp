// SPDX-License-Identifier: MIT
#include "window/Unit1.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <string>

#include "ui_Unit1.h"
#include "window/ErrorBox.h"
#include "window/InfoClick.h"
#include "window/RunHandler.h"

namespace {

// 8-bit text for the socket: the local encoding, which is UTF-8 here.
std::string EightBit(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

TBoxText BoxText(const QLineEdit* box) {
    return {EightBit(box->text()), box->text().toStdString()};
}

// The window's controls as the flow of "Инфо" uses them.
class TQtFormControls : public TFormControls {
public:
    explicit TQtFormControls(Ui::TForm1& ui) : ui_(ui) {}

    TBoxText AddressText() const override { return BoxText(ui_.edtIp); }
    TBoxText PortText() const override { return BoxText(ui_.edtPort); }
    void SetPortText(const std::string& text) override {
        ui_.edtPort->setText(QString::fromStdString(text));
    }
    void ClearMemo() override { ui_.Memo1->clear(); }
    void AppendMemoLine(const std::string& line) override {
        ui_.Memo1->appendPlainText(QString::fromStdString(line));
    }
    void SetBusy(bool busy) override {
        if (busy) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
        } else {
            QApplication::restoreOverrideCursor();
        }
    }

private:
    Ui::TForm1& ui_;
};

}  // namespace

// The icon lives in a static library, whose resources are registered by hand; outside any
// namespace, as Q_INIT_RESOURCE requires.
static void InitResources() {
    Q_INIT_RESOURCE(ostrevan);
}

// Every handler runs through here, the one place where an error that escapes it is caught.
template <class THandler>
void TForm1::Dispatch(THandler handler) {
    if (const auto message = RunHandler([this, handler] { (this->*handler)(); })) {
        TErrorBox::Show(this, *message);
    }
}

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()) {
    InitResources();
    ui_->setupUi(this);

    connect(ui_->btnInfo, &QPushButton::clicked, this, [this] { Dispatch(&TForm1::btnInfoClick); });
    connect(ui_->btnClose, &QPushButton::clicked, this,
            [this] { Dispatch(&TForm1::btnCloseClick); });
    ui_->lblURL->installEventFilter(this);

    Dispatch(&TForm1::Loaded);
}

TForm1::~TForm1() = default;

// Once the form is loaded: what Qt's form format has no property for (labels sized to their
// captions, whichever face stands in for Tahoma; the dialog border with a close box only; the
// link's rest colour; the place in the centre of the screen), then the socket, opened from the
// settings that the form file gives it.
void TForm1::Loaded() {
    for (QLabel* label : findChildren<QLabel*>()) {
        label->adjustSize();
    }
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    lblURLMouseLeave();
    move(
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen()->availableGeometry())
            .topLeft());

    const auto setting = [this](const char* name) { return EightBit(property(name).toString()); };
    ApplySocketSettings(UdpSocket1,
                        {setting("UdpSocket1.Active"), setting("UdpSocket1.BlockMode"),
                         setting("UdpSocket1.RemoteHost"), setting("UdpSocket1.RemotePort")});
}

void TForm1::btnInfoClick() {
    TQtFormControls controls(*ui_);
    RunInfoClick(UdpSocket1, controls);
}

void TForm1::btnCloseClick() {
    close();
}

// The address is the label's own caption, a fixed text of the form file. Whether a browser took
// it is not our concern: with none, nothing is shown.
void TForm1::lblURLClick() {
    QDesktopServices::openUrl(QUrl(ui_->lblURL->text(), QUrl::StrictMode));
}

void TForm1::lblURLMouseMove() {
    SetURLColor(QColor(0, 0, 255));
}

// The rest colour is the system's colour for highlighted items, as it is now.
void TForm1::lblURLMouseLeave() {
    SetURLColor(palette().color(QPalette::Highlight));
}

void TForm1::SetURLColor(const QColor& color) {
    QPalette palette = ui_->lblURL->palette();
    palette.setColor(QPalette::WindowText, color);
    ui_->lblURL->setPalette(palette);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched != ui_->lblURL) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
        case QEvent::Enter:
        case QEvent::MouseMove:
            Dispatch(&TForm1::lblURLMouseMove);
            break;
        case QEvent::Leave:
            Dispatch(&TForm1::lblURLMouseLeave);
            break;
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                urlPressed_ = true;
            }
            break;
        case QEvent::MouseButtonRelease: {
            // A click is a press and a release on the label. The second press of a double
            // click comes as a double-click event, so a double click opens the page once.
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && urlPressed_) {
                urlPressed_ = false;
                if (ui_->lblURL->rect().contains(mouse->position().toPoint())) {
                    Dispatch(&TForm1::lblURLClick);
                }
            }
            break;
        }
        default:
            break;
    }
    return false;
}
