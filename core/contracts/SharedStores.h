#pragma once
// Stores the core's dialogs edit but other subsystems keep: the attendance leave settings
// (system parameters) and the alarm e-mail account (access levels). Until the owning
// subsystem provides its store, the in-memory one keeps the values for the run.
#include "core/LeaveSettings.h"

#include <QString>

struct EmailAccountFields {
    QString server, user, password, from, to, cc;
    bool auth = true;
    int port = 25;
};

class LeaveStore {
public:
    virtual ~LeaveStore() = default;
    virtual LeaveSettings load() = 0;
    virtual void save(const LeaveSettings&) = 0;
};

class EmailAccountStore {
public:
    virtual ~EmailAccountStore() = default;
    virtual EmailAccountFields load() = 0;
    virtual void save(const EmailAccountFields&) = 0;
};

// The stores the core provides until a subsystem provides its own: values kept for the run.
class MemoryLeaveStore : public LeaveStore {
public:
    LeaveSettings load() override { return m_value; }
    void save(const LeaveSettings& v) override { m_value = v; }

private:
    LeaveSettings m_value;
};

class MemoryEmailAccountStore : public EmailAccountStore {
public:
    EmailAccountFields load() override { return m_value; }
    void save(const EmailAccountFields& v) override { m_value = v; }

private:
    EmailAccountFields m_value;
};
