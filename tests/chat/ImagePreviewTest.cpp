#include "ChatPanelFixture.h"

#include "chat/messages/ChatImagePreview.h"
#include "configuration/InterfaceLanguagePreferences.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>

namespace {

class ImagePreview : public ChatPanelFixture {};

TEST_F(ImagePreview, EscapeClosesOnlyThePreviewAndGivesThePanelItsKeysBack)
{
    const QString path = root.orvaneFolder() + QStringLiteral("/shot.png");
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::green);
    QDir().mkpath(root.orvaneFolder());
    ASSERT_TRUE(image.save(path));
    ChatPanelController& panel = controller();
    panel.show(*store);
    auto previewEscape = std::make_shared<SimulatedEscapeMonitor>();
    ChatImagePreview preview(panel, previewEscape);

    for (const bool typedElsewhere : {false, true}) {
        SCOPED_TRACE(typedElsewhere);
        ASSERT_TRUE(preview.show(QUrl::fromLocalFile(path)));
        EXPECT_FALSE(panel.monitorsInstalled());
        EXPECT_FALSE(escape->isActive()) << "the panel's Escape rests";
        if (typedElsewhere)
            previewEscape->pressEscape();
        else
            QTest::keyClick(preview.window()->windowHandle(), Qt::Key_Escape);
        EXPECT_FALSE(preview.isVisible());
        EXPECT_FALSE(panel.model().isMinimized()) << "the panel stays expanded";
        EXPECT_TRUE(panel.monitorsInstalled());
    }
    EXPECT_FALSE(preview.dismissForEscapeIfVisible());
    EXPECT_FALSE(preview.show(QUrl::fromLocalFile(root.orvaneFolder() + QStringLiteral("/missing.png"))));
    EXPECT_TRUE(panel.monitorsInstalled()) << "an unreadable file leaves the panel alone";
}

TEST_F(ImagePreview, ClosingWhileThePanelIsCollapsedLeavesItsMonitorsAlone)
{
    const QString path = root.orvaneFolder() + QStringLiteral("/shot.png");
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::green);
    QDir().mkpath(root.orvaneFolder());
    ASSERT_TRUE(image.save(path));
    ChatPanelController& panel = controller();
    panel.show(*store);
    panel.minimize(QStringLiteral("test"));
    ChatImagePreview preview(panel, nullptr);
    ASSERT_TRUE(preview.show(QUrl::fromLocalFile(path)));
    EXPECT_TRUE(preview.dismissForEscapeIfVisible());
    EXPECT_FALSE(panel.monitorsInstalled());
}

// A press on the picture leaves the preview open, one on the backdrop closes it; the close
// button follows the interface language.
TEST_F(ImagePreview, OnlyTheBackdropClosesAndTheCloseButtonFollowsTheLanguage)
{
    InterfaceLanguagePreferences::shared().select(InterfaceLanguage::SimplifiedChinese);
    const QString path = root.orvaneFolder() + QStringLiteral("/shot.png");
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(Qt::green);
    QDir().mkpath(root.orvaneFolder());
    ASSERT_TRUE(image.save(path));
    ChatPanelController& panel = controller();
    panel.show(*store);
    ChatImagePreview preview(panel, nullptr);
    ASSERT_TRUE(preview.show(QUrl::fromLocalFile(path)));
    auto* picture = preview.window()->findChild<QLabel*>(QStringLiteral("chatImagePreviewImage"));
    ASSERT_TRUE(picture);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picture->pixmap().isNull(); }, 5000)) << "never decoded";
    const QPoint centre = picture->mapTo(preview.window(), picture->rect().center());
    QTest::mousePress(preview.window(), Qt::LeftButton, {}, centre);
    EXPECT_TRUE(preview.isVisible()) << "a press on the picture closed the preview";
    QTest::mousePress(preview.window(), Qt::LeftButton, {}, QPoint(3, preview.window()->height() - 3));
    EXPECT_FALSE(preview.isVisible());

    auto* close = preview.window()->findChild<QPushButton*>(QStringLiteral("chatImagePreviewClose"));
    ASSERT_TRUE(close);
    EXPECT_EQ(close->text(), QStringLiteral("关闭"));
    InterfaceLanguagePreferences::shared().select(InterfaceLanguage::English);
    EXPECT_EQ(close->text(), QStringLiteral("Close"));
    EXPECT_EQ(close->toolTip(), QStringLiteral("Close"));
    InterfaceLanguagePreferences::shared().select(InterfaceLanguage::SimplifiedChinese);
}

} // namespace

namespace {

// The header names the file as written (markup too) and cuts a long name to its width.
TEST_F(ImagePreview, TheHeaderNamesTheFilePlainlyAndElidesALongName)
{
    ChatPanelController& panel = controller();
    panel.show(*store);
    ChatImagePreview preview(panel, nullptr);
    QDir().mkpath(root.orvaneFolder());
    const QString markup = QStringLiteral("<img src=shot>&amp;.png");
    const QString longName = QString(200, QLatin1Char('n')) + QStringLiteral(".png");
    for (const QString& name : {markup, longName}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = root.orvaneFolder() + QLatin1Char('/') + name;
        QImage image(8, 6, QImage::Format_RGB32);
        image.fill(Qt::green);
        ASSERT_TRUE(image.save(path, "PNG"));
        ASSERT_TRUE(preview.show(QUrl::fromLocalFile(path)));
        auto* title = preview.window()->findChild<QLabel*>(QStringLiteral("chatImagePreviewName"));
        ASSERT_TRUE(title);
        QApplication::processEvents();
        EXPECT_EQ(title->textFormat(), Qt::PlainText);
        EXPECT_EQ(title->accessibleName(), name);
        EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->contentsRect().width());
        if (name == markup)
            EXPECT_EQ(title->text(), markup);
        else
            EXPECT_TRUE(title->text().contains(QChar(0x2026))) << title->text().toStdString();
        preview.hide(QStringLiteral("test"));
    }
}

} // namespace
