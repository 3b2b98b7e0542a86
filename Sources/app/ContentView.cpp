/*
 * Chooses which of four faces fills the main window and swaps it when the sign-in or the guide's
 * state changes. Both signals lead to follow(), which asks decideFace() for the face, drops the
 * old widget and has build() make the new one. The store, account, onboarding and clock are
 * borrowed pointers that must outlive the view.
 */
#include "app/ContentView.h"

#include "account/AccountSession.h"
#include "account/AccountView.h"
#include "app/DetailView.h"
#include "onboarding/OnboardingSeam.h"
#include "app/SidebarView.h"
#include "store/AssistantStore.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QStackedLayout>

ContentView::ContentView(Environment environment, QWidget* parent)
    : QWidget(parent)
    , m_environment(std::move(environment))
    , m_layout(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("contentView"));
    connect(m_environment.account, &AccountSession::signedInChanged, this, &ContentView::follow);
    connect(m_environment.onboarding, &OnboardingSeam::presentedChanged, this, &ContentView::follow);
    follow();
}

ContentView::Face ContentView::decideFace() const
{
    // The order is the priority: a harness run hides even the gate, and the guide waits until
    // somebody is signed in. Signed out with the guide presented gives signInGate.
    if (m_environment.harnessEnabled && m_environment.harnessEnabled())
        return Face::clear;
    if (!m_environment.account->isSignedIn())
        return Face::signInGate;
    if (m_environment.onboarding->isPresented())
        return Face::guide;
    return Face::working;
}

void ContentView::follow()
{
    const Face face = decideFace();
    // m_face starts as clear, so without m_built a first decision of clear would look unchanged
    // and no widget would be made.
    if (m_built && face == m_face)
        return;
    // Each face starts afresh; the store, the account and the guide keep the state.
    if (m_current) {
        m_layout->removeWidget(m_current);
        // Deferred, because the signal that led here may come from a widget inside the face being
        // replaced.
        m_current->deleteLater();
    }
    m_face = face;
    m_built = true;
    m_current = build(face);
    m_layout->addWidget(m_current);
    m_layout->setCurrentWidget(m_current);
    // The first emission happens inside the constructor, before anyone can connect; face() tells
    // the initial face.
    emit faceChanged(face);
}

QWidget* ContentView::build(Face face)
{
    switch (face) {
    case Face::clear: {
        auto* clear = new QWidget;
        clear->setObjectName(QStringLiteral("harnessFace"));
        return clear;
    }
    case Face::signInGate:
        return new AccountView(*m_environment.account, true);
    case Face::guide:
        return m_environment.onboarding->createView();
    case Face::working:
        break;
    }
    auto* working = new QWidget;
    working->setObjectName(QStringLiteral("workingLayout"));
    auto* row = new QHBoxLayout(working);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new SidebarView(*m_environment.store, m_environment.metadata, *m_environment.clock,
                                   m_environment.makeKeptTexts ? m_environment.makeKeptTexts() : nullptr));
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: rgba(128, 128, 128, 60);"));
    row->addWidget(divider);
    row->addWidget(new DetailView(*m_environment.store, m_environment.makePage), 1);
    return working;
}

void ContentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Qt sends a show event on every showing, so the flag keeps the signal to the first.
    if (m_appeared)
        return;
    m_appeared = true;
    emit appeared();
}
