#pragma once

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;
class UndeliveredTexts;

// The main window's list of the dictated texts that did not reach their field, newest
// first, each with a copy button: where they are reached on a desktop without a tray
// host. Hidden while none is kept.
class KeptTextsView final : public QWidget {
    Q_OBJECT
public:
    // `copy` puts a text on the clipboard as the user's own copy; true when it is there.
    KeptTextsView(UndeliveredTexts& texts, std::function<QCoro::Task<bool>(QString)> copy, QWidget* parent = nullptr);

    // Test face: one button per kept text, in the list's order.
    QList<QPushButton*> copyButtons() const { return m_buttons; }

private:
    void rebuild();

    QPointer<UndeliveredTexts> m_texts;
    std::function<QCoro::Task<bool>(QString)> m_copy;
    QLabel* m_title;
    QVBoxLayout* m_rows;
    QList<QPushButton*> m_buttons;
};
