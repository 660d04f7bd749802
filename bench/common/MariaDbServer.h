#pragma once
// A private MariaDB server for one benchmark run (tests/peers/mariadb.sh): started with its own
// env file under the build folder, its published values (PORT, USER, PASSWORD, DSN, ...) read
// back, ODBC pointed at it; stopped and removed when the object goes.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace bench {

class MariaDbServer {
public:
    // name: the env file's name under <build>/peers/.
    MariaDbServer(std::string sourceDir, const std::string& binaryDir, const std::string& name)
        : m_script(std::move(sourceDir) + "/tests/peers/mariadb.sh"), m_env(binaryDir + "/peers/" + name + ".env")
    {}
    ~MariaDbServer()
    {
        // A destructor cannot fail the run: a server that did not stop is only told.
        if (m_started && std::system(("bash " + m_script + " stop " + m_env).c_str()) != 0)
            std::fprintf(stderr, "MariaDB test server %s did not stop cleanly\n", m_env.c_str());
    }
    MariaDbServer(const MariaDbServer&) = delete;
    MariaDbServer& operator=(const MariaDbServer&) = delete;

    // False when the server could not be started.
    bool start()
    {
        m_started = true;
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(m_env).parent_path(), ec);
        if (std::system(("bash " + m_script + " start " + m_env + " >/dev/null").c_str()) != 0)
            return false;
        std::ifstream in(m_env);
        for (std::string line; std::getline(in, line);)
            if (auto eq = line.find('='); eq != std::string::npos)
                m_values[line.substr(0, eq)] = line.substr(eq + 1);
        setenv("ODBCSYSINI", value("ODBCSYSINI").c_str(), 1);
        setenv("ODBCINI", value("ODBCINI").c_str(), 1);
        return !value("PORT").empty();
    }
    std::string value(const std::string& key) const
    {
        auto it = m_values.find(key);
        return it == m_values.end() ? std::string() : it->second;
    }
    // The server's command-line client over TCP as the published user, with extra arguments.
    std::string client(const std::string& extra) const
    {
        return "mariadb --no-defaults --protocol=TCP -h 127.0.0.1 -P " + value("PORT") + " -u " + value("USER") +
               " -p" + value("PASSWORD") + " " + extra;
    }

private:
    std::string m_script, m_env;
    bool m_started = false;
    std::map<std::string, std::string> m_values;
};

}  // namespace bench
