#pragma once
// How this client runs, as start-up settles it: the storage mode, the door-group mode, and the
// server's user capacity and duty type. The core owns and sets it; every subsystem is handed it,
// read-only, at attach and keeps the reference: the values fill in as start-up goes on (the
// storage mode at the storage step, the server's figures when the server is opened), and the
// door-group mode changes when the system parameters are saved.
struct ClientModes {
    int SqlDatabaseMode = 0;    // nonzero: the SQL database; zero: the data files
    int HugeDoorGroupMode = 0;  // nonzero: door groups and door names per area
    int userCapacity = 0;       // the server's
    int dutyType = 0;           // the server's; 1: monthly duty tables
};
