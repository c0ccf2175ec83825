#include "Unit1.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <exception>
#include <string>

#include "ErrorBox.h"
#include "FormLogic.h"
#include "ui_Unit1.h"

namespace {

// The busy pointer for as long as a query blocks the window, whichever way the handler ends.
class TBusyCursor {
public:
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// 8-bit text for the socket: the local encoding, which is UTF-8 here.
std::string EightBit(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

}  // namespace

// The icon lives in a static library, whose resources are registered by hand; outside any
// namespace, as Q_INIT_RESOURCE requires.
static void InitResources() {
    Q_INIT_RESOURCE(ostrevan);
}

// Every handler runs through here, the one place where an error that escapes it is caught.
template <class THandler>
void TForm1::Dispatch(THandler handler) {
    try {
        (this->*handler)();
    } catch (const std::exception& error) {
        TErrorBox::Show(this, error.what());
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

    UdpSocket1.SetBlockMode(
        property("UdpSocket1.BlockMode").toString() == u"bmBlocking" ? bmBlocking : bmNonBlocking);
    UdpSocket1.SetRemoteHost(EightBit(property("UdpSocket1.RemoteHost").toString()));
    UdpSocket1.SetRemotePort(EightBit(property("UdpSocket1.RemotePort").toString()));
    UdpSocket1.SetActive(property("UdpSocket1.Active").toBool());
}

void TForm1::btnInfoClick() {
    const TBusyCursor busy;
    ui_->Memo1->clear();
    const std::string host = EightBit(ui_->edtIp->text());
    const std::string port = EightBit(ui_->edtPort->text());
    RunInfoQuery(UdpSocket1, host, port, [this](const std::string& line) {
        ui_->Memo1->appendPlainText(QString::fromUtf8(line));
    });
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
