#pragma once
// Certificates for TLS tests, made by the openssl command: a test CA (openssl req), leaf
// certificates signed by it (openssl ca, with chosen validity dates), self-signed ones, and
// PKCS#12 bundles (modern or -legacy encryption).
#include <filesystem>
#include <string>

#include "tests/common/TestSupport.h"

class TestCerts {
public:
    TestCerts()
    {
        namespace fs = std::filesystem;
        fs::create_directories(m_dir.path() / "new");
        testsupport::writeFile(m_dir / "index.txt", "");
        testsupport::writeFile(m_dir / "serial", "1000\n");
        testsupport::writeFile(m_dir / "ca.cnf",
                               "[ca]\ndefault_ca = local\n[local]\ndir = " + m_dir.path().string() +
                                   "\ndatabase = $dir/index.txt\nnew_certs_dir = $dir/new\n"
                                   "certificate = $dir/ca.pem\nprivate_key = $dir/ca.key\nserial = $dir/serial\n"
                                   "default_md = sha256\ndefault_days = 30\npolicy = any\ncopy_extensions = copy\n"
                                   "unique_subject = no\n[any]\ncommonName = supplied\norganizationName = optional\n");
        m_ok = openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", path("ca.key"), "-out", path("ca.pem"), "-subj", "/O=Doriel Test/CN=Doriel Test CA",
                        "-days", "3650", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                        "keyUsage=critical,keyCertSign,cRLSign"});
    }

    bool ok() const { return m_ok; }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    std::string caFile() const { return path("ca.pem"); }

    // <name>.pem and <name>.key signed by the CA for the DNS name; startDate/endDate as
    // YYYYMMDDHHMMSSZ when given. extra: more -addext values (extendedKeyUsage=clientAuth...).
    bool issue(const std::string& name, const std::string& commonName, const std::string& startDate = {},
               const std::string& endDate = {}, const std::string& extra = {})
    {
        std::vector<std::string> req{"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                     "-nodes", "-keyout", path(name + ".key"), "-out", path(name + ".csr"), "-subj",
                                     "/O=Doriel Test/CN=" + commonName, "-addext",
                                     "subjectAltName=DNS:" + commonName};
        if (!extra.empty()) {
            req.push_back("-addext");
            req.push_back(extra);
        }
        if (!openssl(req))
            return false;
        std::vector<std::string> ca{"ca", "-batch", "-notext", "-config", path("ca.cnf"), "-in", path(name + ".csr"),
                                    "-out", path(name + ".pem")};
        if (!startDate.empty()) {
            ca.push_back("-startdate");
            ca.push_back(startDate);
        }
        if (!endDate.empty()) {
            ca.push_back("-enddate");
            ca.push_back(endDate);
        }
        return openssl(ca);
    }

    // <name>.pem/<name>.key for the DNS name with an RSA key of keyBits, signed with digest
    // ("md5", "sha1", "sha256") by a second authority of the test's own, an RSA one (the first
    // is EC, and MD5 exists only with RSA), made on first use. trustFile() holds both.
    bool issueRsa(const std::string& name, const std::string& commonName, int keyBits, const std::string& digest)
    {
        namespace fs = std::filesystem;
        if (!fs::exists(path("rsa-ca.pem")) &&
            !openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("rsa-ca.key"), "-out",
                      path("rsa-ca.pem"), "-subj", "/O=Doriel Test/CN=Doriel Test RSA CA", "-days", "3650", "-addext",
                      "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}))
            return false;
        return openssl({"genrsa", "-out", path(name + ".key"), std::to_string(keyBits)}) &&
               openssl({"req", "-new", "-key", path(name + ".key"), "-out", path(name + ".csr"), "-subj",
                        "/O=Doriel Test/CN=" + commonName, "-addext", "subjectAltName=DNS:" + commonName}) &&
               openssl({"x509", "-req", "-in", path(name + ".csr"), "-CA", path("rsa-ca.pem"), "-CAkey",
                        path("rsa-ca.key"), "-CAcreateserial", "-days", "30", "-" + digest, "-copy_extensions", "copy",
                        "-out", path(name + ".pem")});
    }
    // Both authorities in one file (for SSL_CERT_FILE).
    std::string trustFile()
    {
        std::string both = testsupport::readFile(m_dir / "ca.pem") + testsupport::readFile(m_dir / "rsa-ca.pem");
        testsupport::writeFile(m_dir / "trust.pem", both);
        return path("trust.pem");
    }

    // A self-signed <name>.pem/<name>.key.
    bool selfSigned(const std::string& name, const std::string& commonName)
    {
        return openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", path(name + ".key"), "-out", path(name + ".pem"), "-subj", "/CN=" + commonName,
                        "-days", "30", "-addext", "subjectAltName=DNS:" + commonName});
    }

    // <out> as PKCS#12 of <name> with the CA, the friendly name and password; legacy: RC2/3DES.
    bool pkcs12(const std::string& name, const std::string& out, const std::string& friendlyName,
                const std::string& password, bool legacy = false)
    {
        std::vector<std::string> args{"pkcs12", "-export", "-in", path(name + ".pem"), "-inkey", path(name + ".key"),
                                      "-certfile", caFile(), "-name", friendlyName, "-out", out, "-passout",
                                      "pass:" + password};
        if (legacy)
            args.push_back("-legacy");
        return openssl(args);
    }

    static bool openssl(std::vector<std::string> args)
    {
        args.insert(args.begin(), "openssl");
        testsupport::RunResult r = testsupport::run(args);
        return r.exitCode == 0;
    }

private:
    testsupport::TempDir m_dir;
    bool m_ok = false;
};
