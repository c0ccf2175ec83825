// SPDX-License-Identifier: MIT
// The main window on Qt's offscreen platform: the form as its file declares it, the query flow of
// "Инфо" against a fixture server on 127.0.0.1, the error box (recorded through its seam), the
// link label and "Выход".

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <optional>
#include <string>

#include "ReplyTestData.h"
#include "query/QueryExchange.h"
#include "stand-in/FixtureServer.h"
#include "stand-in/ReplyWriter.h"
#include "window/ErrorBox.h"
#include "window/Unit1.h"

namespace {

const QStringList kReport = {
    "IP адрес сервера: 127.0.0.1:27015", "Название сервера: Остреван: пробный сервер",
    "Текущая карта: de_dust2",           "Директория игры: cstrike",
    "Описание: Counter-Strike",          "Кол-во игроков на сервере: 3",
    "Максимальное кол-во игроков: 16",
};

std::string SampleReply() {
    return MakeOldReply(TFixtureInfo{});
}

}  // namespace

// Takes the URLs that the window hands to the desktop, in place of a browser.
class TUrlRecorder : public QObject {
    Q_OBJECT

public:
    QList<QUrl> Urls;

public slots:
    void open(const QUrl& url) { Urls.append(url); }
};

class TForm1Test : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void formHoldsEveryControl_data();
    void formHoldsEveryControl();
    void windowIsAFixedDialog();
    void tabOrderFollowsTheForm();
    void neitherButtonIsDefaultOrCancel_data();
    void neitherButtonIsDefaultOrCancel();

    void infoWritesTheReportOfEachClick();
    void silenceWritesTheNotice();
    void addressBoxForms_data();
    void addressBoxForms();
    void countsAbove255();
    void answeredSocketIsKeptAndReused();
    void staleReplyIsNotTheNextReport();
    void errorsGoToTheErrorBox_data();
    void errorsGoToTheErrorBox();
    void errorBoxIsACriticalMessageWithOk();
    void anyErrorReachesTheErrorBox();

    void linkColourFollowsThePointer();
    void linkClickOpensThePageOnce_data();
    void linkClickOpensThePageOnce();

    void closeButtonClosesTheWindow();

private:
    template <class TWidget>
    TWidget* Find(const char* name) const {
        auto* widget = form_->findChild<TWidget*>(name);
        if (!widget) {
            qFatal("no widget %s", name);
        }
        return widget;
    }
    QStringList MemoLines() const;
    void Query(std::uint16_t port);

    std::unique_ptr<TForm1> form_;
    QList<QPair<QString, QString>> boxes_;  // caption, text of each error box
    TUrlRecorder urls_;
};

void TForm1Test::initTestCase() {
    // No test may hand an address to a real browser (or ask DNS for it).
    QDesktopServices::setUrlHandler("https", &urls_, "open");
    QDesktopServices::setUrlHandler("http", &urls_, "open");
}

void TForm1Test::cleanupTestCase() {
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("http");
}

void TForm1Test::init() {
    boxes_.clear();
    urls_.Urls.clear();
    TErrorBox::SetRecorder([this](const QString& caption, const QString& text) {
        boxes_.append({caption, text});
    });
    form_ = std::make_unique<TForm1>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void TForm1Test::cleanup() {
    form_.reset();
    TErrorBox::SetRecorder(nullptr);
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

QStringList TForm1Test::MemoLines() const {
    const QString text = Find<QPlainTextEdit>("Memo1")->toPlainText();
    return text.isEmpty() ? QStringList() : text.split('\n');
}

void TForm1Test::Query(std::uint16_t port) {
    Find<QLineEdit>("edtPort")->setText(QString::number(port));
    QTest::mouseClick(Find<QPushButton>("btnInfo"), Qt::LeftButton);
}

void TForm1Test::formHoldsEveryControl_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("geometry");  // for labels, only the position: they fit their caption
    QTest::addColumn<QString>("text");

    QTest::newRow("lblIP") << "lblIP"
                           << "QLabel" << QRect(351, 8, 91, 13) << "IP адрес сервера:";
    QTest::newRow("lblPort") << "lblPort"
                             << "QLabel" << QRect(351, 54, 73, 13) << "Порт сервера:";
    QTest::newRow("lblURL") << "lblURL"
                            << "QLabel" << QRect(8, 202, 143, 13) << "https://ostrevan.example/";
    QTest::newRow("btnInfo") << "btnInfo"
                             << "QPushButton" << QRect(361, 178, 75, 25) << "Инфо";
    QTest::newRow("Memo1") << "Memo1"
                           << "QPlainTextEdit" << QRect(8, 7, 337, 193) << "";
    QTest::newRow("btnClose") << "btnClose"
                              << "QPushButton" << QRect(439, 178, 75, 25) << "Выход";
    QTest::newRow("edtIp") << "edtIp"
                           << "QLineEdit" << QRect(351, 27, 163, 21) << "127.0.0.1";
    QTest::newRow("edtPort") << "edtPort"
                             << "QLineEdit" << QRect(351, 73, 163, 21) << "27015";
}

void TForm1Test::formHoldsEveryControl() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    auto* widget = Find<QWidget>(name.toUtf8().constData());
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), kind);
    QCOMPARE(widget->parentWidget(), form_.get());
    QVERIFY(widget->isVisible());
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        QCOMPARE(label->text(), text);
        QCOMPARE(label->pos(), geometry.topLeft());
        QCOMPARE(label->size(), label->sizeHint());  // the whole caption shows
        QVERIFY(form_->rect().contains(label->geometry()));
    } else {
        QCOMPARE(widget->geometry(), geometry);
        QCOMPARE(widget->property(kind == "QPlainTextEdit" ? "plainText" : "text").toString(),
                 text);
    }
    if (name != "lblURL") {
        QCOMPARE(widget->font().family(), "Tahoma");  // the form's; the platform may substitute
        QCOMPARE(widget->font().pointSize(), 8);
    }
}

void TForm1Test::windowIsAFixedDialog() {
    QCOMPARE(form_->objectName(), "Form1");
    QCOMPARE(form_->windowTitle(), "Ostrevan");
    QCOMPARE(form_->size(), QSize(525, 221));
    QCOMPARE(form_->minimumSize(), QSize(525, 221));
    QCOMPARE(form_->maximumSize(), QSize(525, 221));
    const Qt::WindowFlags flags = form_->windowFlags();
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    // Centred on the screen, give or take the window frame.
    const QPoint offCentre =
        form_->frameGeometry().center() - form_->screen()->availableGeometry().center();
    QVERIFY2(offCentre.manhattanLength() <= 16,
             qPrintable(QString("%1, %2").arg(offCentre.x()).arg(offCentre.y())));

    QCOMPARE(form_->font().family(), "Tahoma");
    QCOMPARE(form_->font().pointSize(), 8);
    const QIcon icon = form_->windowIcon();
    QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(32, 32)});
    QVERIFY(icon.pixmap(32).toImage().hasAlphaChannel());

    auto* memo = Find<QPlainTextEdit>("Memo1");
    QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(!memo->isReadOnly());

    // lblURL keeps its own font when the window's changes.
    auto* url = Find<QLabel>("lblURL");
    QCOMPARE(url->font().family(), "Tahoma");
    QCOMPARE(url->font().pointSize(), 8);
    form_->setFont(QFont("Tahoma", 20));
    QCOMPARE(url->font().pointSize(), 8);
    QCOMPARE(Find<QLabel>("lblIP")->font().pointSize(), 20);
}

void TForm1Test::tabOrderFollowsTheForm() {
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QCOMPARE(QApplication::focusWidget(), Find<QWidget>("btnInfo"));

    const QStringList expected = {"Memo1", "btnClose", "edtIp", "edtPort", "btnInfo"};
    QStringList order;
    for (int i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.append(QApplication::focusWidget()->objectName());
    }
    QCOMPARE(order, expected);
}

void TForm1Test::neitherButtonIsDefaultOrCancel_data() {
    QTest::addColumn<QString>("widget");
    QTest::addColumn<int>("key");
    QTest::newRow("Enter in the address box") << "edtIp" << int(Qt::Key_Return);
    QTest::newRow("Enter in the port box") << "edtPort" << int(Qt::Key_Enter);
    QTest::newRow("Escape in the memo") << "Memo1" << int(Qt::Key_Escape);
    QTest::newRow("Escape in the port box") << "edtPort" << int(Qt::Key_Escape);
}

void TForm1Test::neitherButtonIsDefaultOrCancel() {
    QFETCH(QString, widget);
    QFETCH(int, key);
    QVERIFY(!Find<QPushButton>("btnInfo")->isDefault());
    QVERIFY(!Find<QPushButton>("btnClose")->isDefault());

    // A query would clear the memo; a cancel button would close the window.
    TFixtureServer server(Fixture::Answer(SampleReply()));
    Find<QLineEdit>("edtPort")->setText(QString::number(server.Port()));
    Find<QPlainTextEdit>("Memo1")->setPlainText("untouched");
    auto* target = Find<QWidget>(widget.toUtf8().constData());
    target->setFocus();
    QTest::keyClick(target, Qt::Key(key));
    QVERIFY(form_->isVisible());
    QCOMPARE(MemoLines(), QStringList{"untouched"});
    QVERIFY(server.Requests().empty());
}

void TForm1Test::infoWritesTheReportOfEachClick() {
    TFixtureServer server(Fixture::Answer(SampleReply()));
    auto* memo = Find<QPlainTextEdit>("Memo1");
    std::optional<Qt::CursorShape> cursorWhileWriting;
    connect(memo, &QPlainTextEdit::textChanged, this, [&] {
        if (!memo->toPlainText().isEmpty() && QApplication::overrideCursor()) {
            cursorWhileWriting = QApplication::overrideCursor()->shape();
        }
    });

    Query(server.Port());
    QCOMPARE(MemoLines(), kReport);
    QCOMPARE(cursorWhileWriting, Qt::WaitCursor);
    QCOMPARE(QApplication::overrideCursor(), nullptr);

    // What the user types into the memo is no part of the next query, and the next click shows
    // only its own report.
    memo->setFocus();
    QTest::keyClicks(memo, "typed by the user");
    QTest::keyClick(memo, Qt::Key_Return);
    Query(server.Port());
    QCOMPARE(MemoLines(), kReport);

    const std::string request(kInfoRequest);
    QCOMPARE(server.Requests(), (std::vector<std::string>{request, request}));
    QVERIFY(boxes_.isEmpty());
}

void TForm1Test::silenceWritesTheNotice() {
    TFixtureServer server(Fixture::Silent());
    Find<QPlainTextEdit>("Memo1")->setPlainText("an earlier report");
    Query(server.Port());
    QCOMPARE(MemoLines(), QStringList{"Сервер недоступен!!!"});
    QVERIFY(boxes_.isEmpty());
}

// What the address box may hold: blanks around the address (a paste brings them), and a port
// after it, which is queried in place of the port box's and then shown there. "PORT" stands for
// the fixture's port; nobody listens at port 1.
void TForm1Test::addressBoxForms_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("portAfter");
    QTest::addColumn<bool>("ipv6");  // the fixture listens on ::1

    QTest::newRow("leading space") << " 127.0.0.1"
                                   << "PORT"
                                   << "PORT" << false;
    QTest::newRow("trailing space") << "127.0.0.1 "
                                    << "PORT"
                                    << "PORT" << false;
    QTest::newRow("tab before, line end after") << "\t127.0.0.1\n"
                                                << "PORT"
                                                << "PORT" << false;
    QTest::newRow("address:port") << "127.0.0.1:PORT"
                                  << "1"
                                  << "PORT" << false;
    QTest::newRow("address:port pasted with blanks") << " 127.0.0.1:PORT "
                                                     << "1"
                                                     << "PORT" << false;
    // Two colons or more: an IPv6 address, whose port is the port box's; only the bracketed
    // form carries a port of its own.
    QTest::newRow("IPv6 address") << "::1"
                                  << "PORT"
                                  << "PORT" << true;
    QTest::newRow("[IPv6]:port") << " [::1]:PORT"
                                 << "1"
                                 << "PORT" << true;
}

void TForm1Test::addressBoxForms() {
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(QString, portAfter);
    QFETCH(bool, ipv6);

    TFixtureServer server(Fixture::Answer(SampleReply()), 0,
                          ipv6 ? TFixtureBind::LoopbackIPv6 : TFixtureBind::Loopback);
    const QString fixturePort = QString::number(server.Port());
    Find<QLineEdit>("edtIp")->setText(address.replace("PORT", fixturePort));
    Find<QLineEdit>("edtPort")->setText(port.replace("PORT", fixturePort));
    QTest::mouseClick(Find<QPushButton>("btnInfo"), Qt::LeftButton);
    QCOMPARE(MemoLines(), kReport);
    QCOMPARE(Find<QLineEdit>("edtPort")->text(), portAfter.replace("PORT", fixturePort));
    QCOMPARE(Find<QLineEdit>("edtIp")->text(), address);  // the address box stays as typed
    QVERIFY(boxes_.isEmpty());
}

// The game with id 252490 tells its counts past 255 in its keywords' tags.
void TForm1Test::countsAbove255() {
    const TFixtureInfo info = TaggedCountsInfo();
    TFixtureServer server(Fixture::Answer(MakeModernReply(info)));
    Query(server.Port());
    const QStringList memo = MemoLines();
    QCOMPARE(memo.size(), 7);
    QCOMPARE(memo[5], "Кол-во игроков на сервере: 280");
    QCOMPARE(memo[6], "Максимальное кол-во игроков: 300");
}

// The window keeps its answered socket: a repeat query asks from the same port; a changed port
// text makes a new socket, which asks from a new one.
void TForm1Test::answeredSocketIsKeptAndReused() {
    TFixtureServer server(Fixture::Answer(SampleReply()));
    Query(server.Port());
    Query(server.Port());
    Find<QLineEdit>("edtPort")->setText("+" + QString::number(server.Port()));
    QTest::mouseClick(Find<QPushButton>("btnInfo"), Qt::LeftButton);
    QCOMPARE(MemoLines(), kReport);
    const std::vector<std::uint16_t> ports = server.RequestPorts();
    QCOMPARE(ports.size(), std::size_t(3));
    QCOMPARE(ports[1], ports[0]);
    QVERIFY(ports[2] != ports[1]);
}

// A second reply to the first query arrives after that query was answered and waits on the kept
// socket; the next click shows its own answer.
void TForm1Test::staleReplyIsNotTheNextReport() {
    TFixtureServer server([](const std::string&, int index) {
        if (index == 0) {
            return std::vector<TFixtureAction>{{MakeOldReply({.Name = "first"})},
                                               {MakeOldReply({.Name = "stale"})}};
        }
        return std::vector<TFixtureAction>{{MakeOldReply({.Name = "second"})}};
    });
    Query(server.Port());
    QCOMPARE(MemoLines().value(1), "Название сервера: first");
    QTest::qWait(200);  // the stale reply is queued by now
    Query(server.Port());
    QCOMPARE(MemoLines().value(1), "Название сервера: second");
    const std::vector<std::uint16_t> ports = server.RequestPorts();
    QCOMPARE(ports.size(), std::size_t(2));
    QCOMPARE(ports[1], ports[0]);  // the same, kept socket
}

// The port box's texts and their box texts are the window rules' table; here, that an error ends up
// in the box, after what the handler had appended, with nothing sent for a bad port.
void TForm1Test::errorsGoToTheErrorBox_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");  // empty: the fixture's
    QTest::addColumn<QStringList>("memo");
    QTest::addColumn<QString>("box");

    QTest::newRow("port text abc")
        << "127.0.0.1"
        << "abc" << QStringList() << "''abc'' is not a valid integer value.";
    QTest::newRow("bad port after the address")
        << "127.0.0.1:abc"
        << "" << QStringList() << "''abc'' is not a valid integer value.";
    QTest::newRow("reply ends after the map")
        << "127.0.0.1"
        << ""
        << QStringList{"IP адрес сервера: 192.0.2.4:5", "Название сервера: name",
                       "Текущая карта: map"}
        << "List index out of bounds (3)";
}

void TForm1Test::errorsGoToTheErrorBox() {
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(QStringList, memo);
    QFETCH(QString, box);

    TFixtureServer server(Fixture::Answer(Bytes("\xFF\xFF\xFF\xFFm192.0.2.4:5\0name\0map\0")));
    Find<QPlainTextEdit>("Memo1")->setPlainText("an earlier report");
    Find<QLineEdit>("edtIp")->setText(address);
    Find<QLineEdit>("edtPort")->setText(port.isEmpty() ? QString::number(server.Port()) : port);
    QTest::mouseClick(Find<QPushButton>("btnInfo"), Qt::LeftButton);

    // The caption is the application's title, from the executable's file name.
    QCOMPARE(boxes_, (QList<QPair<QString, QString>>{{"ostrevan_window_tests", box}}));
    QCOMPARE(MemoLines(), memo);
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QVERIFY(form_->isVisible());
    if (memo.isEmpty()) {
        QVERIFY(server.Requests().empty());
    }
}

// The real box, answered by a queued interaction as a user would answer it.
void TForm1Test::errorBoxIsACriticalMessageWithOk() {
    TErrorBox::SetRecorder(nullptr);
    QString seen;
    QTimer answer;
    answer.setInterval(10);
    connect(&answer, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            return;
        }
        answer.stop();
        seen = QString("%1|%2|%3|%4|%5")
                   .arg(box->windowTitle(), box->text())
                   .arg(box->icon() == QMessageBox::Critical)
                   .arg(box->standardButtons() == QMessageBox::Ok)
                   .arg(box->textFormat() == Qt::PlainText);
        box->button(QMessageBox::Ok)->click();
    });
    answer.start();
    Find<QLineEdit>("edtPort")->setText("abc");
    QTest::mouseClick(Find<QPushButton>("btnInfo"), Qt::LeftButton);
    QCOMPARE(seen, "ostrevan_window_tests|''abc'' is not a valid integer value.|1|1|1");
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(form_->isVisible());
}

// Whatever escapes a handler reaches the box, an exception of no standard kind too (here from a
// host look-up that throws one).
void TForm1Test::anyErrorReachesTheErrorBox() {
    form_->UdpSocket1.SetHostLookup(
        [](const std::string&) -> std::optional<std::uint32_t> { throw 42; });
    Find<QLineEdit>("edtIp")->setText("game.test");
    QTest::mouseClick(Find<QPushButton>("btnInfo"), Qt::LeftButton);
    QCOMPARE(boxes_, (QList<QPair<QString, QString>>{{"ostrevan_window_tests", "Unknown error."}}));
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QVERIFY(form_->isVisible());
}

void TForm1Test::linkColourFollowsThePointer() {
    auto* url = Find<QLabel>("lblURL");
    const QColor rest = form_->palette().color(QPalette::Highlight);
    const QColor blue(0, 0, 255);
    const auto colour = [url] { return url->palette().color(url->foregroundRole()); };
    QCOMPARE(url->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(colour(), rest);

    QTest::mouseMove(form_.get(), url->geometry().center());
    QTRY_COMPARE(colour(), blue);
    QTest::mouseMove(form_.get(), Find<QWidget>("Memo1")->geometry().center());
    QTRY_COMPARE(colour(), rest);
    QTest::mouseMove(form_.get(), url->geometry().center());
    QTRY_COMPARE(colour(), blue);
}

void TForm1Test::linkClickOpensThePageOnce_data() {
    QTest::addColumn<QList<int>>("events");  // QEvent types, sent to the label's centre
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("releaseOutside");
    QTest::addColumn<int>("opened");

    const int press = QEvent::MouseButtonPress;
    const int release = QEvent::MouseButtonRelease;
    const int doubleClick = QEvent::MouseButtonDblClick;
    QTest::newRow("click") << QList<int>{press, release} << int(Qt::LeftButton) << false << 1;
    QTest::newRow("double click") << QList<int>{press, release, doubleClick, release}
                                  << int(Qt::LeftButton) << false << 1;
    QTest::newRow("released outside the label")
        << QList<int>{press, release} << int(Qt::LeftButton) << true << 0;
    QTest::newRow("right button") << QList<int>{press, release} << int(Qt::RightButton) << false
                                  << 0;
}

void TForm1Test::linkClickOpensThePageOnce() {
    QFETCH(QList<int>, events);
    QFETCH(int, button);
    QFETCH(bool, releaseOutside);
    QFETCH(int, opened);

    auto* url = Find<QLabel>("lblURL");
    const auto mouseButton = Qt::MouseButton(button);
    for (const int type : events) {
        const bool up = type == QEvent::MouseButtonRelease;
        const QPointF at = up && releaseOutside ? QPointF(-5, -5) : QRectF(url->rect()).center();
        QMouseEvent event(QEvent::Type(type), at, url->mapToGlobal(at), mouseButton,
                          up ? Qt::NoButton : mouseButton, Qt::NoModifier);
        QApplication::sendEvent(url, &event);
    }
    QCOMPARE(urls_.Urls, QList<QUrl>(opened, QUrl("https://ostrevan.example/")));
    QVERIFY(boxes_.isEmpty());
}

void TForm1Test::closeButtonClosesTheWindow() {
    QTest::mouseClick(Find<QPushButton>("btnClose"), Qt::LeftButton);
    QVERIFY(!form_->isVisible());
}

QTEST_MAIN(TForm1Test)
#include "Unit1Test.moc"
