#pragma once

#include "configuration/AppBuildMetadata.h"
#include "model/AppSection.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class AccountSession;
class AssistantStore;
class Clock;
class OnboardingSeam;
class QStackedLayout;

// The main window's root view: the sign-in gate while nobody is signed in, the guide
// while it is presented, otherwise the sidebar beside the selected page. A harness run
// shows an empty face.
class ContentView final : public QWidget {
    Q_OBJECT
public:
    enum class Face { clear, signInGate, guide, working };

    struct Environment {
        AssistantStore* store = nullptr;
        AccountSession* account = nullptr;
        OnboardingSeam* onboarding = nullptr;
        const Clock* clock = nullptr;
        AppBuildMetadata metadata;
        std::function<bool()> harnessEnabled;
        // The page of a section for the detail pane.
        std::function<QWidget*(AppSection section)> makePage;
        // The list of texts that did not reach their field, under the sections; may be empty.
        std::function<QWidget*()> makeKeptTexts;
    };

    explicit ContentView(Environment environment, QWidget* parent = nullptr);

    Face face() const { return m_face; }
    QWidget* faceWidget() const { return m_current.data(); }

signals:
    // The first time the view comes on screen: the voice flow wires itself here.
    void appeared();
    void faceChanged(ContentView::Face face);

protected:
    void showEvent(QShowEvent* event) override;

private:
    Face decideFace() const;
    void follow();
    QWidget* build(Face face);

    Environment m_environment;
    QStackedLayout* m_layout;
    QPointer<QWidget> m_current;
    Face m_face = Face::clear;
    bool m_built = false;
    bool m_appeared = false;
};
