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
    bool operator==(const EmailAccountFields&) const = default;
};

class LeaveStore {
public:
    virtual ~LeaveStore() = default;
    virtual LeaveSettings load() = 0;
    virtual void save(const LeaveSettings&) = 0;
    // A dialog's save: only what differs between read (what it loaded) and edited is stored,
    // over what another station stored meanwhile. A store of one station's memory keeps edited.
    virtual void saveChanges(const LeaveSettings& read, const LeaveSettings& edited)
    {
        (void)read;
        save(edited);
    }
};

class EmailAccountStore {
public:
    virtual ~EmailAccountStore() = default;
    virtual EmailAccountFields load() = 0;
    virtual void save(const EmailAccountFields&) = 0;
    // As LeaveStore::saveChanges: the fields changed from read alone are stored.
    virtual void saveChanges(const EmailAccountFields& read, const EmailAccountFields& edited)
    {
        (void)read;
        save(edited);
    }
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
