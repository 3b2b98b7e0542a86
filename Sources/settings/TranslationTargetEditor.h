#pragma once

#include "llm/polishing/TranslationLanguage.h"

#include <QDialog>
#include <QList>
#include <QPointer>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class TranslationPreferences;

// The sheet in which the user edits the translation targets: the added ones (make current,
// echo switch, move, remove) and a search over the others to add. Every change goes to
// the preferences at once and the sheet shows what they then hold.
class TranslationTargetEditor final : public QDialog {
    Q_OBJECT
public:
    explicit TranslationTargetEditor(TranslationPreferences& preferences, QWidget* parent = nullptr);

    // The languages the add list offers for the query (not trimmed), in declaration order.
    static QList<TranslationLanguage> available(const QList<TranslationLanguage>& added, const QString& query);

    void setQuery(const QString& query);
    QList<TranslationLanguage> languages() const { return m_languages; }
    TranslationLanguage selected() const { return m_selected; }
    QList<TranslationLanguage> echoLanguages() const { return m_echo; }

    // Test face.
    QLabel* countLabel() const { return m_count; }
    QLabel* addNotice() const { return m_notice; }
    QLineEdit* searchField() const { return m_search; }
    QWidget* entry(TranslationLanguage language) const;
    QList<QWidget*> addButtons() const;

signals:
    // The list, the current target or the echo set changed.
    void changed();

private:
    void render();
    void refresh();

    TranslationPreferences& m_preferences;
    QList<TranslationLanguage> m_languages;
    QList<TranslationLanguage> m_echo;
    TranslationLanguage m_selected;
    QString m_query;
    QLabel* m_count;
    QLineEdit* m_search;
    QScrollArea* m_scroll;
    QWidget* m_body;
    QVBoxLayout* m_added;
    QVBoxLayout* m_results;
    QPointer<QWidget> m_addedContent;
    QPointer<QWidget> m_resultContent;
    QPointer<QLabel> m_notice;
};
