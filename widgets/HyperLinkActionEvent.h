#pragma once
// The user message of a hyperlink action: it carries its own copy of the action, so a
// posted message stays valid after the link (or its action) is gone.
#include "platform/gui/MessageEvent.h"
#include "widgets/COXHyperLinkAction.h"

class HyperLinkActionEvent : public platform::MessageEvent {
public:
    HyperLinkActionEvent(uint32_t message, const COXHyperLinkAction& action)
        : platform::MessageEvent(message), m_action(action)
    {}
    const COXHyperLinkAction& action() const { return m_action; }

private:
    COXHyperLinkAction m_action;
};
