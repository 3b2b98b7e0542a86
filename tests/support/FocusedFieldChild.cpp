// The test program described in FocusedFieldChild.h.
#include "support/FocusedFieldChild.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include <unistd.h>

namespace {

QByteArray pngImage()
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(qRgb(200, 30, 90));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// One large word over light noise: a screen like a photograph's, so that a JPEG of it is
// smaller than a PNG, with the word still plain to read.
class NoisyWord final : public QWidget {
public:
    explicit NoisyWord(QString word, QWidget* parent)
        : QWidget(parent), m_word(std::move(word))
    {
        setMinimumHeight(300);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (m_noise.size() != size()) {
            m_noise = QImage(size(), QImage::Format_RGB32);
            quint32 state = 12345;
            for (int y = 0; y < m_noise.height(); ++y)
                for (int x = 0; x < m_noise.width(); ++x) {
                    state = state * 1664525u + 1013904223u;
                    m_noise.setPixel(x, y, qRgb(190 + int(state >> 27), 190 + int((state >> 22) & 31), 190 + int((state >> 17) & 31)));
                }
        }
        QPainter painter(this);
        painter.drawImage(0, 0, m_noise);
        QFont font = painter.font();
        font.setPixelSize(160);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(rect(), Qt::AlignCenter, m_word);
    }

private:
    QString m_word;
    QImage m_noise;
};

// A terminal's keys: Ctrl+Shift+V pastes the clipboard, Ctrl+V is a control character
// shown as "^V" (what a terminal sends its program), Shift+Insert does nothing here.
class TerminalKeys final : public QObject {
public:
    explicit TerminalKeys(QLineEdit* field)
        : m_field(field)
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
        const bool paste = key->key() == Qt::Key_V && modifiers == (Qt::ControlModifier | Qt::ShiftModifier);
        const bool literal = key->key() == Qt::Key_V && modifiers == Qt::ControlModifier;
        const bool primary = key->key() == Qt::Key_Insert && modifiers == Qt::ShiftModifier;
        if (!paste && !literal && !primary)
            return false;
        // Taken here so no shortcut of the line edit's own sees it.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        if (paste)
            m_field->insert(QGuiApplication::clipboard()->text(QClipboard::Clipboard));
        else if (literal)
            m_field->insert(QStringLiteral("^V"));
        return true;
    }

private:
    QLineEdit* m_field;
};

// A busy application: now and then an accessibility request waits `stall` before it is
// answered, the next such wait coming a random 0.2 to 2 s after the last one ended. The
// bridge's requests reach the main thread as calls to its D-Bus object.
class AccessibilityStalls final : public QObject {
public:
    explicit AccessibilityStalls(std::chrono::milliseconds stall)
        : m_stall(stall)
    {
        m_calm.start();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall && watched->inherits("QDBusVirtualObject") && m_calm.hasExpired(m_gap)) {
            std::this_thread::sleep_for(m_stall);
            std::printf("stalled\n");
            std::fflush(stdout);
            m_gap = std::uniform_int_distribution<int>(200, 2000)(m_random);
            m_calm.restart();
        }
        return false;
    }

private:
    std::chrono::milliseconds m_stall;
    std::mt19937 m_random {std::random_device {}()};
    QElapsedTimer m_calm;
    qint64 m_gap = 0;
};

// A report line: "<word> <steady clock µs> <text>".
void reportNow(const char* word, const QString& text)
{
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
    std::printf("%s %lld %s\n", word, static_cast<long long>(now.count()), text.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const auto value = [&](const QString& option) {
        const qsizetype at = arguments.indexOf(option);
        return at >= 0 ? arguments.value(at + 1) : QString();
    };
    // The xcb platform names a window's WM_CLASS class after the application, as it is when
    // the first window is made.
    const QString terminalClass = value(QStringLiteral("--terminal"));
    if (!terminalClass.isEmpty())
        app.setApplicationName(terminalClass);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Field"));
    auto* layout = new QVBoxLayout(&window);
    // Elements ahead of the field in the tree: a crowd of labels (not laid out, so the
    // window keeps its size).
    const int labels = value(QStringLiteral("--labels")).toInt();
    for (int index = 0; index < labels; ++index)
        new QLabel(QStringLiteral("Label %1").arg(index), &window);
    // "--word <text>": one large word above the field, for what a screenshot shows.
    const QString word = value(QStringLiteral("--word"));
    if (!word.isEmpty())
        layout->addWidget(new NoisyWord(word, &window));
    auto* field = new QLineEdit(&window);
    field->setAccessibleName(QStringLiteral("Message"));
    field->setText(arguments.contains(QStringLiteral("--text")) ? value(QStringLiteral("--text")) : QStringLiteral("hello"));
    if (arguments.contains(QStringLiteral("--password")))
        field->setEchoMode(QLineEdit::Password);
    layout->addWidget(field);
    TerminalKeys terminalKeys(field);
    if (!terminalClass.isEmpty())
        field->installEventFilter(&terminalKeys);
    // Escape is reported and left to the field.
    struct EscapeReporter final : QObject {
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                std::printf("escape\n");
                std::fflush(stdout);
            }
            return false;
        }
    } escapeReporter;
    field->installEventFilter(&escapeReporter);
    // "--late-paste <ms>": a busy field that takes the paste key that much later, reading
    // the clipboard only then.
    struct LatePaste final : QObject {
        QLineEdit* field = nullptr;
        int delayMs = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() != QEvent::KeyPress || !static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste))
                return false;
            QTimer::singleShot(delayMs, field, [target = field] { target->paste(); });
            return true;
        }
    } latePaste;
    latePaste.field = field;
    latePaste.delayMs = value(QStringLiteral("--late-paste")).toInt();
    if (latePaste.delayMs > 0)
        field->installEventFilter(&latePaste);
    // Installed after the late paste's filter, so it sees the key first.
    struct PasteTypes final : QObject {
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() != QEvent::KeyPress || !static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste))
                return false;
            QProcess list;
            list.start(QStringLiteral("wl-paste"), {QStringLiteral("--list-types")});
            if (!list.waitForFinished(5000)) {
                list.kill();
                list.waitForFinished(1000);
            }
            const QByteArray types = list.readAllStandardOutput().trimmed().replace('\n', ',');
            std::printf("paste types %s\n", types.constData());
            std::fflush(stdout);
            return false;
        }
    } pasteTypes;
    if (arguments.contains(QStringLiteral("--list-types-at-paste")))
        field->installEventFilter(&pasteTypes);
    if (arguments.contains(QStringLiteral("--report-edits"))) {
        QObject::connect(field, &QLineEdit::textChanged, [](const QString& text) { reportNow("edited", text); });
    }
    // "--presses": presses of the pointer in the window are reported (once, at the window).
    struct PressReporter final : QObject {
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (watched->isWindowType() && event->type() == QEvent::MouseButtonPress) {
                std::printf("press\n");
                std::fflush(stdout);
            }
            return false;
        }
    } pressReporter;
    if (arguments.contains(QStringLiteral("--presses")))
        app.installEventFilter(&pressReporter);
    QObject::connect(field, &QLineEdit::returnPressed, [] {
        std::printf("return\n");
        std::fflush(stdout);
    });
    window.resize(word.isEmpty() ? QSize(400, 120) : QSize(1400, 500));
    window.show();
    window.activateWindow();
    field->setFocus();
    field->setCursorPosition(int(field->text().size()));
    // "--select <start>,<length>" in UTF-16 units.
    if (const QStringList selection = value(QStringLiteral("--select")).split(QLatin1Char(',')); selection.size() == 2)
        field->setSelection(selection.at(0).toInt(), selection.at(1).toInt());

    const bool smallClipboard = arguments.contains(QStringLiteral("--clipboard"));
    const bool htmlClipboard = arguments.contains(QStringLiteral("--html-clipboard"));
    const qsizetype largeItemSize = value(QStringLiteral("--large-item")).toLongLong();
    const QByteArray png = smallClipboard ? pngImage() : QByteArray();
    const QByteArray large = FocusedFieldChild::largeItemBytes(largeItemSize);
    const bool ownsClipboard = smallClipboard || htmlClipboard || largeItemSize > 0;
    const auto takeClipboard = [&] {
        auto* mime = new QMimeData;
        mime->setData(QStringLiteral("text/plain"), QByteArrayLiteral("earlier"));
        if (smallClipboard)
            mime->setData(QStringLiteral("image/png"), png);
        if (htmlClipboard)
            mime->setData(QStringLiteral("text/html"), QByteArray(FocusedFieldChild::htmlItem));
        if (smallClipboard || htmlClipboard)
            mime->setData(QString::fromLatin1(FocusedFieldChild::privateType), FocusedFieldChild::privateItem());
        if (largeItemSize > 0)
            mime->setData(QString::fromLatin1(FocusedFieldChild::largeItemType), large);
        app.clipboard()->setMimeData(mime, QClipboard::Clipboard);
    };
    if (ownsClipboard)
        takeClipboard();

    QByteArray input;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            commands.setEnabled(false);
            return;
        }
        input.append(buffer, got);
        for (qsizetype end = input.indexOf('\n'); end >= 0; end = input.indexOf('\n')) {
            const QByteArray line = input.left(end).trimmed();
            input.remove(0, end + 1);
            if (line == "own" && ownsClipboard) {
                takeClipboard();
                std::printf("owned\n");
                std::fflush(stdout);
            } else if (line == "focus other") {
                auto* other = new QLineEdit(&window);
                other->setAccessibleName(QStringLiteral("Other"));
                layout->addWidget(other);
                other->show();
                other->setFocus();
                std::printf("focused other\n");
                std::fflush(stdout);
            } else if (line == "second window" || line == "first window") {
                // A second window in front, or the first one back in front of it.
                static QWidget* second = nullptr;
                if (!second) {
                    second = new QWidget;
                    second->setWindowTitle(QStringLiteral("Second"));
                    new QLineEdit(second);
                    second->resize(300, 80);
                }
                QWidget* front = line == "second window" ? second : &window;
                front->show();
                front->raise();
                front->activateWindow();
                std::printf("%s\n", line.constData());
                std::fflush(stdout);
            } else if (line == "where") {
                const QRect frame(field->mapToGlobal(QPoint(0, 0)), field->size());
                std::printf("at %d %d %d %d\n", frame.x(), frame.y(), frame.width(), frame.height());
                std::fflush(stdout);
            } else if (line == "report") {
                std::printf("field %s\n", field->text().toUtf8().constData());
                std::fflush(stdout);
            } else if (line.startsWith("copy ")) {
                // The clipboard with one text only.
                auto* mime = new QMimeData;
                mime->setText(QString::fromUtf8(line.mid(5)));
                app.clipboard()->setMimeData(mime, QClipboard::Clipboard);
                std::printf("copied\n");
                std::fflush(stdout);
            } else if (line.startsWith("move ")) {
                const QList<QByteArray> to = line.mid(5).split(' ');
                window.move(to.value(0).toInt(), to.value(1).toInt());
                std::printf("moved\n");
                std::fflush(stdout);
            } else if (line.startsWith("text ")) {
                field->setText(QString::fromUtf8(line.mid(5)));
                std::printf("text set\n");
                std::fflush(stdout);
            }
        }
    });

    // Ready once the field has the keyboard and the clipboard is ours; a Wayland compositor
    // maps and focuses the window later and takes a selection only from a focused client,
    // so the clipboard is taken again once focused. "ready 0" when that never happens.
    // Stalls start once ready, so the first line is always the ready one.
    AccessibilityStalls stalls(std::chrono::milliseconds(value(QStringLiteral("--stall-accessibility")).toInt()));
    QTimer readiness;
    QElapsedTimer waited;
    waited.start();
    QObject::connect(&readiness, &QTimer::timeout, [&] {
        if (field->hasFocus() && ownsClipboard && !app.clipboard()->ownsClipboard())
            takeClipboard();
        const bool ready = field->hasFocus() && (!ownsClipboard || app.clipboard()->ownsClipboard());
        if (!ready && waited.elapsed() < 15000)
            return;
        readiness.stop();
        std::printf("ready %d %s\n", ready ? 1 : 0, png.toBase64().constData());
        std::fflush(stdout);
        if (arguments.contains(QStringLiteral("--stall-accessibility")))
            app.installEventFilter(&stalls);
        // "--report-clipboard": each clipboard the application is offered (a Wayland desktop
        // offers it to the window with the keyboard), when and its text.
        if (arguments.contains(QStringLiteral("--report-clipboard"))) {
            QObject::connect(app.clipboard(), &QClipboard::dataChanged, [&app] {
                reportNow("clipboard", app.clipboard()->text().replace(QLatin1Char('\n'), QLatin1Char(' ')));
            });
        }
        // "--report-keyboard": the application losing and regaining the keyboard, when.
        if (arguments.contains(QStringLiteral("--report-keyboard"))) {
            QObject::connect(&app, &QGuiApplication::applicationStateChanged, [](Qt::ApplicationState state) {
                reportNow("keyboard", QLatin1String(state == Qt::ApplicationActive ? "in" : "out"));
            });
        }
    });
    readiness.start(100);
    const int lifetime = arguments.contains(QStringLiteral("--lifetime")) ? value(QStringLiteral("--lifetime")).toInt() : 120;
    QTimer::singleShot(std::chrono::seconds(std::clamp(lifetime, 1, 900)), &app, &QApplication::quit);
    return app.exec();
}
