#pragma once

#include "ChatPanelFixture.h"

#include "chat/panel/ChatPanelContainer.h"
#include "chat/messages/ChatViewServices.h"
#include "chat/overlay/OverlayCopyButton.h"
#include "configuration/InterfaceLanguagePreferences.h"

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QTest>

// The chat panel with its real views installed, on the fixture's timers, clipboard and log.
class ChatViewsFixture : public ChatPanelFixture {
protected:
    ChatViewsFixture() { InterfaceLanguagePreferences::shared().select(InterfaceLanguage::SimplifiedChinese); }
    ~ChatViewsFixture() override { InterfaceLanguagePreferences::shared().select(m_language); }

    ChatViewServices services()
    {
        return ChatViewServices {
            .pasteboard = &pasteboard,
            .timers = &timers,
            .logger = &log.logger(),
            .openImage = [this](const QUrl& url) { openedImages.append(url); },
            .assistantShortcutText = [this] { return shortcutSource ? shortcutSource() : shortcutText; },
            .assistantShortcutPressable = [this] { return !pressableSource || pressableSource(); },
            .reduceMotion = [this] { return reduceMotion; },
        };
    }

    // The controller with the views, shown expanded.
    ChatPanelContainer& shownPanel()
    {
        controller().setContentInstaller([this](ChatPanelWindow& window) {
            m_container = new ChatPanelContainer(window, controller(), *store, services());
        });
        controller().show(*store);
        QCoreApplication::processEvents();
        return *m_container;
    }

    // Copies through the button and answers what the clipboard then holds.
    QString copyThrough(OverlayCopyButton* button)
    {
        EXPECT_TRUE(button);
        if (!button)
            return {};
        QCoro::waitFor(button->copy());
        return QCoro::waitFor(Pasteboard::plainText(&pasteboard)).value_or(QStringLiteral("<nothing>"));
    }

    QStringList logLines(const QString& prefix)
    {
        QStringList matching;
        for (const QString& line : log.lines()) {
            const qsizetype at = line.indexOf(prefix);
            if (at >= 0)
                matching.append(line.mid(at));
        }
        return matching;
    }

    static AssistantNote note(NoteRole role, const QString& text)
    {
        AssistantNote result;
        result.role = role;
        result.activity = NoteActivity::assistant;
        result.text = text;
        return result;
    }

    // An answer the program stored itself (a failure, a reply draft's outcome).
    static AssistantNote programAnswer(const QString& text)
    {
        AssistantNote result = note(NoteRole::assistant, text);
        result.composedByProgram = true;
        return result;
    }

    QString shortcutText = QStringLiteral("Right Ctrl + Space");
    // Where set, the shortcut's text and whether it is a key to press come from here.
    std::function<QString()> shortcutSource;
    std::function<bool()> pressableSource;
    bool reduceMotion = false;
    QList<QUrl> openedImages;

private:
    const InterfaceLanguage m_language = InterfaceLanguagePreferences::shared().selection();
    ChatPanelContainer* m_container = nullptr;
};
