#pragma once

#include "hud/ProcessingAnimation.h"
#include "configuration/FeedbackButton.h"

#include <QFrame>
#include <QPointer>

class Clock;

// "预览": opens a small pop-up with the processing animation of the given option running
// live. It closes on its "关闭预览" button, when the option changes or the button goes.
class ProcessingAnimationPreviewButton final : public FeedbackButton {
    Q_OBJECT
public:
    ProcessingAnimationPreviewButton(ProcessingAnimationOption option, const Clock& clock, QWidget* parent = nullptr);
    ~ProcessingAnimationPreviewButton() override;

    void setOption(ProcessingAnimationOption option);
    QFrame* popover() const { return m_popover; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void toggle();
    void closePopover();

    ProcessingAnimationOption m_option;
    const Clock& m_clock;
    QPointer<QFrame> m_popover;
};
