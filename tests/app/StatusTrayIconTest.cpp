#include "app/KeptTextsView.h"
#include "app/StatusTrayIcon.h"
#include "configuration/L10n.h"
#include "voice/UndeliveredTexts.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

#include "support/WaitUntil.h"

namespace {

// A copy's answer, as the clipboard gives it.
QCoro::Task<bool> answer(bool copied)
{
    co_return copied;
}

} // namespace

// The menu offers every kept text, newest first, each by its start on one line, and copies
// the one chosen; with none kept, one disabled item says what would be there.
TEST(StatusTrayIcon, TheMenuCopiesAnyTextThatWasNotDelivered)
{
    UndeliveredTexts undelivered;
    QAction open(QStringLiteral("Open")), quit(QStringLiteral("Quit"));
    QStringList copied;
    StatusTrayIcon::Hooks hooks;
    hooks.showMainWindow = [](const QString&) {};
    hooks.log = [](const QString&) {};
    hooks.undelivered = &undelivered;
    hooks.copyText = [&](QString text) {
        copied.append(text);
        return answer(true);
    };
    StatusTrayIcon icon(std::move(hooks), &open, &quit);
    ASSERT_EQ(icon.copyActions().size(), 1);
    QAction* none = icon.copyActions().first();
    EXPECT_TRUE(icon.menu().actions().contains(none));
    EXPECT_FALSE(none->isEnabled());
    none->trigger();
    EXPECT_TRUE(copied.isEmpty());

    const QString longer = QStringLiteral("Tom & Jerry 的第二句话，比菜单一行能放下的还要长得多");
    undelivered.keep(QStringLiteral("第一句"), QStringLiteral("x"));
    undelivered.keep(longer, QStringLiteral("x"));
    const QList<QAction*> copies = icon.copyActions();
    ASSERT_EQ(copies.size(), 2);
    // Between the window's item and the separator before quitting, in the list's order.
    const QList<QAction*> items = icon.menu().actions();
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items.mid(1, 2), copies);
    EXPECT_TRUE(items.at(3)->isSeparator());
    EXPECT_TRUE(copies.at(0)->isEnabled());
    // One line, the text's start, an ampersand shown as itself rather than a mnemonic.
    EXPECT_TRUE(copies.at(0)->text().contains(QStringLiteral("Tom && Jerry"))) << copies.at(0)->text().toStdString();
    EXPECT_TRUE(copies.at(0)->text().endsWith(QStringLiteral("…"))) << copies.at(0)->text().toStdString();
    EXPECT_TRUE(copies.at(1)->text().endsWith(QStringLiteral("第一句"))) << copies.at(1)->text().toStdString();
    copies.at(1)->trigger();
    copies.at(0)->trigger();
    EXPECT_EQ(copied, (QStringList {QStringLiteral("第一句"), longer}));
}

// The main window's list: shown only while texts are kept, newest first, and a button says
// "copied" only when the clipboard took the text.
TEST(KeptTextsView, ListsTheKeptTextsAndSaysWhetherACopyTookHold)
{
    UndeliveredTexts undelivered;
    QStringList copied;
    bool clipboardTakes = false;
    KeptTextsView view(undelivered, [&](QString text) {
        copied.append(text);
        return answer(clipboardTakes);
    });
    EXPECT_TRUE(view.isHidden());
    EXPECT_TRUE(view.copyButtons().isEmpty());

    undelivered.keep(QStringLiteral("第一句"), QStringLiteral("r"));
    undelivered.keep(QStringLiteral("第二句"), QStringLiteral("r"));
    EXPECT_FALSE(view.isHidden());
    ASSERT_EQ(view.copyButtons().size(), 2);
    view.copyButtons().at(0)->click();
    EXPECT_TRUE(waitUntil([&] { return view.copyButtons().at(0)->text() == L10n::text(QStringLiteral("复制失败")); }));
    clipboardTakes = true;
    view.copyButtons().at(1)->click();
    EXPECT_TRUE(waitUntil([&] { return view.copyButtons().at(1)->text() == L10n::text(QStringLiteral("已复制")); }));
    EXPECT_EQ(copied, (QStringList {QStringLiteral("第二句"), QStringLiteral("第一句")}));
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
