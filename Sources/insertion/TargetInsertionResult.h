#pragma once

#include "configuration/L10n.h"

#include <QString>

#include <optional>

// How a delivery of dictated text ended (or that it is under way).
struct TargetInsertionResult {
    enum class Kind { dispatched, confirmed, retained, blocked, scheduled, missingAccessibility, noTargetApp, emptyText };

    Kind kind = Kind::scheduled;
    // The application name of `dispatched` and `confirmed`.
    std::optional<QString> appName;
    // Why, for `retained` and `blocked`; for `confirmed`, what became of the clipboard when
    // it was not given back.
    QString reason;

    static TargetInsertionResult make(Kind kind) { return {kind, std::nullopt, QString()}; }
    static TargetInsertionResult dispatchedTo(std::optional<QString> name) { return {Kind::dispatched, std::move(name), QString()}; }
    static TargetInsertionResult confirmedIn(std::optional<QString> name) { return {Kind::confirmed, std::move(name), QString()}; }
    static TargetInsertionResult retained(QString why) { return {Kind::retained, std::nullopt, std::move(why)}; }
    static TargetInsertionResult blocked(QString why) { return {Kind::blocked, std::nullopt, std::move(why)}; }

    bool isFinal() const { return kind != Kind::scheduled && kind != Kind::dispatched; }
    QString diagnosticStatus() const;
    // The case and its payload, for the log.
    QString description() const;
    friend bool operator==(const TargetInsertionResult&, const TargetInsertionResult&) = default;
};

// The reason texts. A "{0}" is where the kept text can be copied from: KeptTextPlaces fills
// it where the status is composed.
namespace InsertionReason {
inline const QString targetChanged = QStringLiteral(L10N_MARK("目标应用已变化，未恢复旧焦点；文字已保留，可在{0}中复制。"));
inline const QString noActiveInput = QStringLiteral(L10N_MARK("当前没有活动输入框，文字留在剪贴板，请手动粘贴。"));
inline const QString clipboardUnavailable = QStringLiteral(L10N_MARK("无法准备剪贴板；文字已保留，可在{0}中复制。"));
inline const QString protectedInput = QStringLiteral(L10N_MARK("当前输入位置受保护；文字已保留，可在{0}中复制。"));
inline const QString composing = QStringLiteral(L10N_MARK("输入法正在组词，请结束组词后再粘贴；文字已保留，可在{0}中复制。"));
inline const QString focusChanged = QStringLiteral(L10N_MARK("目标输入位置已变化；文字已保留，可在{0}中复制。"));
inline const QString cannotPaste = QStringLiteral(L10N_MARK("无法发出粘贴操作，文字留在剪贴板，请手动粘贴。"));
// A terminal without a key that pastes the clipboard (xterm).
inline const QString noPasteKey = QStringLiteral(L10N_MARK("这个终端没有粘贴剪贴板的快捷键，文字留在剪贴板，请手动粘贴。"));
inline const QString invalidCaret = QStringLiteral(L10N_MARK("当前光标位置无效；文字已保留，可在{0}中复制。"));
inline const QString internalUnconfirmed = QStringLiteral(L10N_MARK("无法确认内部回填；文字已保留，可在{0}中复制。"));
inline const QString clipboardChanged = QStringLiteral(L10N_MARK("剪贴板已变化，未自动回填；文字已保留，可在{0}中复制。"));
inline const QString gateFailed = QStringLiteral(L10N_MARK("输入位置或剪贴板变化，未自动回填；文字已保留，可在{0}中复制。"));
// The user's clipboard could not be read whole, so the text stays there.
inline const QString unverifiedOnClipboard = QStringLiteral(L10N_MARK("已发出粘贴，但无法确认落字；文字留在剪贴板，可手动粘贴。"));
// The user's clipboard comes back once the target has read our text (or a late paste has had its time).
inline const QString unverifiedClipboardSoon = QStringLiteral(L10N_MARK("已发出粘贴，但无法确认落字；原剪贴板稍后恢复，文字可在{0}中复制。"));
inline const QString unverifiedClipboardChanged = QStringLiteral(L10N_MARK("已发出粘贴，但无法确认落字；未覆盖新剪贴板，文字可在{0}中复制。"));
inline const QString cancelledAfterPaste = QStringLiteral(L10N_MARK("已发出粘贴，后续核验已取消；未重复粘贴，文字可在{0}中复制。"));
inline const QString cancelledBeforePaste = QStringLiteral(L10N_MARK("回填已取消；文字已保留，可在{0}中复制。"));
// The user's clipboard could not be read whole, so it is not written back.
inline const QString confirmedClipboardNotRestored = QStringLiteral(L10N_MARK("已插入文字；原剪贴板未能完整读取，未恢复，剪贴板现为本次文字。"));
// The field still read as before a second after the keystroke; the clipboard clause as for an unverified paste.
inline const QString pasteNotTakenClipboardSoon = QStringLiteral(L10N_MARK("粘贴没有生效，原剪贴板稍后恢复；文字可在{0}中复制。"));
inline const QString pasteNotTakenOnClipboard = QStringLiteral(L10N_MARK("粘贴没有生效；文字留在剪贴板，可手动粘贴。"));
inline const QString pasteNotTakenClipboardChanged = QStringLiteral(L10N_MARK("粘贴没有生效；未覆盖新剪贴板，文字可在{0}中复制。"));
// The final gate's reads of the target did not end in time.
inline const QString gateTimedOut = QStringLiteral(L10N_MARK("目标应用未及时响应，未自动回填；文字已保留，可在{0}中复制。"));
// Our text could not be put where the target reads a paste, so no key went out.
inline const QString pasteNoClipboardPortal = QStringLiteral(L10N_MARK("这个桌面没有剪贴板门户，无法自动粘贴；文字已保留，可在{0}中复制。"));
inline const QString pasteClipboardRefused = QStringLiteral(L10N_MARK("桌面拒绝了剪贴板门户的请求，无法自动粘贴；文字已保留，可在{0}中复制。"));
inline const QString pasteClipboardDisabled = QStringLiteral(L10N_MARK("远程控制的授权没有包含剪贴板，无法自动粘贴；文字已保留，可在{0}中复制。"));
inline const QString pasteNoRemoteSession = QStringLiteral(L10N_MARK("桌面的远程控制会话没有建立，无法自动粘贴；文字已保留，可在{0}中复制。"));
inline const QString pasteRemoteControlRefused = QStringLiteral(L10N_MARK("桌面没有允许 Vocari 的远程控制权限，无法自动粘贴；文字已保留，可在{0}中复制。"));
inline const QString pasteAppIdUnknown = QStringLiteral(L10N_MARK("桌面不认识 Vocari 的桌面文件，无法自动粘贴；请确认它已安装后重新打开 Vocari。文字已保留，可在{0}中复制。"));
}
