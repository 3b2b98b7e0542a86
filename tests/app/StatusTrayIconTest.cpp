#include "app/StatusTrayIcon.h"
#include "voice/UndeliveredTexts.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

// The menu copies the newest text that did not reach its field, shown by its start.
TEST(StatusTrayIcon, TheMenuCopiesTheLastTextThatWasNotDelivered)
{
    UndeliveredTexts undelivered;
    QAction open(QStringLiteral("Open")), quit(QStringLiteral("Quit"));
    QStringList copied;
    StatusTrayIcon::Hooks hooks;
    hooks.showMainWindow = [](const QString&) {};
    hooks.log = [](const QString&) {};
    hooks.undelivered = &undelivered;
    hooks.copyText = [&](const QString& text) {
        copied.append(text);
        return true;
    };
    StatusTrayIcon icon(std::move(hooks), &open, &quit);
    QAction* copy = icon.copyAction();
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(icon.menu().actions().contains(copy));
    EXPECT_FALSE(copy->isEnabled());
    copy->trigger();
    EXPECT_TRUE(copied.isEmpty());

    undelivered.keep(QStringLiteral("第一句"), QStringLiteral("x"));
    undelivered.keep(QStringLiteral("Tom & Jerry 的第二句话，比菜单一行能放下的还要长得多"), QStringLiteral("x"));
    EXPECT_TRUE(copy->isEnabled());
    // One line, the text's start, an ampersand shown as itself rather than a mnemonic.
    EXPECT_TRUE(copy->text().contains(QStringLiteral("Tom && Jerry"))) << copy->text().toStdString();
    EXPECT_TRUE(copy->text().endsWith(QStringLiteral("…"))) << copy->text().toStdString();
    copy->trigger();
    EXPECT_EQ(copied, QStringList {QStringLiteral("Tom & Jerry 的第二句话，比菜单一行能放下的还要长得多")});
}

TEST(UndeliveredTexts, KeepsTheNewestFiveOnceEach)
{
    UndeliveredTexts texts;
    int changes = 0;
    QObject::connect(&texts, &UndeliveredTexts::changed, [&] { ++changes; });
    for (int i = 1; i <= 7; ++i)
        texts.keep(QString::number(i), QStringLiteral("r"));
    texts.keep(QStringLiteral("4"), QStringLiteral("again"));
    texts.keep(QStringLiteral("  "), QStringLiteral("blank"));
    QStringList order;
    for (const UndeliveredTexts::Entry& entry : texts.entries())
        order.append(entry.text);
    EXPECT_EQ(order, (QStringList {"4", "7", "6", "5", "3"}));
    EXPECT_EQ(texts.latest()->reason, QStringLiteral("again"));
    EXPECT_EQ(changes, 8);
}
