#!/usr/bin/python3
"""store_writers.py on a small tree: it must name every whole write of a file or table that the
census does not name as whole or not shared with a reason (a planted whole replace among them),
and every census row that no longer says what the code does; and leave the writes by record,
merged or guarded, the whole writes the census names, and the layer itself alone."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree_run  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "store_writers.py")

# path -> text; a line ending in "// named", "// named by its row" or "<!-- named -->" must be
# named, no other. The census without those lines and "<!-- gone -->" rows, its row of Rates::copy
# put right, and the sources without the "// named" lines, pass.
TREE = {
    "access/Zones.cpp": (
        "int AccessStore::SaveZones(const Table& t)\n"
        "{\n"
        "    return platform::storefile::replace(path(), bytes(t)) ? 1 : 0;  // named\n"
        "}\n"
        "\n"
        "SaveChoice AccessStore::SaveZones(const Table& t, ReadMark& mark)\n"
        "{\n"
        "    return platform::storefile::replaceGuarded(path(), bytes(t), mark);\n"
        "}\n"
        "\n"
        "bool AccessStore::InitZones()\n"
        "{\n"
        "    return platform::storefile::reset(path(), empty());\n"
        "}\n"
        "\n"
        "bool saveNames(const QString& path, const Names& n)\n"
        "{\n"
        "    return platform::storefile::updateMerged(path, [&](const std::optional<QByteArray>& held) {\n"
        "        return merged(held, n);\n"
        "    });\n"
        "}\n"
    ),
    "users/Side.cpp": (
        "void Side::open(const QString& path)\n"
        "{\n"
        "    using namespace platform::storefile;\n"
        "    if (!readAt(path, 0, m_b.data(), kSize))\n"
        "        reset(path, QByteArray(kSize, '\\0'));  // named\n"
        "    m_text.replace(0, 1, x);\n"
        "}\n"
    ),
    "attendance/Texts.cpp": (
        "bool Report::write(const QString& path)\n"
        "{\n"
        "    CStdioFileEx file;\n"
        "    if (!file.Open(path, CStdioFileEx::modeCreate | CStdioFileEx::modeWrite))  // named\n"
        "        return false;\n"
        "    CStdioFileEx log;\n"
        "    log.Open(path, CStdioFileEx::modeCreate | CStdioFileEx::modeNoTruncate | CStdioFileEx::modeWrite);\n"
        "    return true;\n"
        "}\n"
        "\n"
        "bool Rates::store()\n"
        "{\n"
        "    s.Execute(QStringLiteral(\"DELETE FROM `Tbl_Rate`;\"));\n"
        "    s.Execute(QStringLiteral(\"DELETE FROM `Tbl_Rate` WHERE `fid` = 3;\"));\n"
        "    return sf::writeAt(path, 0, bytes);\n"
        "}\n"
        "\n"
        "bool Rates::copy()\n"
        "{\n"
        "    return platform::storefile::replaceAll({{path, bytes}});  // named by its row\n"
        "}\n"
    ),
    "monitor/Font.cpp": (
        "void View::OnFont()\n"
        "{\n"
        "    platform::storefile::replace(path, bytes);\n"
        "}\n"
    ),
    # A whole replace planted where no row names it.
    "core/Planted.cpp": (
        "void Planted::OnExit()\n"
        "{\n"
        "    platform::storefile::replace(m_app.dataPath(QStringLiteral(\"Default.zon\")), m_opened);  // named\n"
        "}\n"
    ),
    # Whole writes of every other kind, none of them named by a row; beside each, writes of the
    # same look that are not whole.
    "attendance/Whole.cpp": (
        "bool Grades::storeSql(OdbcSession& s)\n"
        "{\n"
        "    s.Execute(QStringLiteral(\"UPDATE `Tbl_Rate` SET `InsurRate` = 0;\"));  // named\n"
        "    s.Execute(QStringLiteral(\"UPDATE `Tbl_Rate` SET `InsurRate` = %1,\"  // named\n"
        "                             \" `Level` = %2;\").arg(r, l));\n"
        "    s.Execute(QStringLiteral(\"UPDATE `Tbl_Rate` SET `InsurRate` = %1,\"\n"
        "                             \" `Level` = 2 WHERE `fid` = %2;\").arg(r, f));\n"
        "    s.Execute(QStringLiteral(\"INSERT INTO `Tbl_Rate` VALUES (1) ON DUPLICATE KEY UPDATE `x`=VALUES(`x`);\"));\n"
        "    s.Execute(QStringLiteral(\"TRUNCATE TABLE `Tbl_Rate`;\"));  // named\n"
        "    s.Execute(QStringLiteral(\"TRUNCATE `Tbl_Other`\"));  // named\n"
        "    s.Execute(QStringLiteral(\"DELETE FROM `Tbl_Rate` WHERE 1;\"));  // named\n"
        "    s.Execute(QStringLiteral(\"DELETE FROM `Tbl_Rate` WHERE 1 = 1\"));  // named\n"
        "    s.Execute(QStringLiteral(\"DELETE FROM `Tbl_Rate`\"));  // named\n"
        "    s.Execute(QStringLiteral(\"DELETE FROM `Tbl_Rate` WHERE `fid` = 1;\"));\n"
        "    return ::ftruncate(fd, 0) == 0;\n"
        "}\n"
        "\n"
        "bool Grades::storeFile(const QString& path, const QByteArray& wholeTable)\n"
        "{\n"
        "    platform::storefile::writeAt(path, 0, wholeTable);  // named\n"
        "    platform::storefile::writeAt(path, 0, wholeTable, platform::storefile::Missing::Create);  // named\n"
        "    platform::storefile::writeAt(path, 0, table.data(), table.size());  // named\n"
        "    platform::storefile::writeAt(path, 0, b, 4, platform::storefile::Missing::Create);\n"
        "    platform::storefile::writeAt(path, int64_t(n) * 64, record);\n"
        "    const int fd = platform::storefile::openRegular(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);  // named\n"
        "    ::write(fd, wholeTable.constData(), size_t(wholeTable.size()));\n"
        "    const int cut = platform::storefile::openRegular(path,  // named\n"
        "                                                     O_RDWR | (append ? 0 : O_TRUNC));\n"
        "    const int in = platform::storefile::openRegular(path, O_RDWR | O_CREAT);\n"
        "    return fd >= 0 && in >= 0 && cut >= 0;\n"
        "}\n"
        "\n"
        "void Grades::rename(int n)\n"
        "{\n"
        "    m_names[n].replace(0, 1, x);\n"
        "    renameGrade(n);\n"
        "    ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE);  // named\n"
        "    ::syscall(SYS_renameat2, AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), 0);  // named\n"
        "    std::filesystem::rename(tmp, path);  // named\n"
        "    ::rename(tmp.c_str(), path.c_str());  // named\n"
        "    platform::renameBeneath(tmp, path);  // named\n"
        "    platform::exchangeBeneath(tmp, path);  // named\n"
        "    platform::putInPlaceUnflushed(tmp, path);  // named\n"
        "    platform::replaceFile(path.toStdString(), bytes);  // named\n"
        "}\n"
    ),
    # The layer under another name.
    "monitor/Alias.cpp": (
        "namespace layer = platform::storefile;\n"
        "using platform::storefile::repair;\n"
        "\n"
        "void Counts::store(const QString& path)\n"
        "{\n"
        "    layer::replace(path, m_bytes);  // named\n"
        "    layer::replaceAll({{path, m_bytes}});  // named\n"
        "    repair(path, 64, convert);  // named\n"
        "    layer::writeAt(path, 8, m_record);\n"
        "    m_text.replace(0, 1, x);\n"
        "    reset(path, m_bytes);\n"
        "}\n"
    ),
    "platform/StoreFile.cpp": "bool replace(const QString& p, const QByteArray& b) { return replaceFile(p, b); }\n",
    "docs/STORE-WRITERS.md": (
        "# Writers\n"
        "\n"
        "| Store | Written by | Code | How | Reason |\n"
        "|---|---|---|---|---|\n"
        "| zones | Zone editor | `access/Zones.cpp` `AccessStore::SaveZones` | guarded | through its mark |\n"
        "| zones | start-up | `access/Zones.cpp` `AccessStore::InitZones` | whole, made | only where there is none |\n"
        "| names | Names | `access/Zones.cpp` `saveNames` | merged | the changed names |\n"
        "| rates | Rates | `attendance/Texts.cpp` `Rates::store` | whole, made | the table made anew at start-up |\n"
        "| report | Report | `attendance/Texts.cpp` `Report::write` | not shared | |  <!-- gone -->\n"
        "| rates copy | Rates | `attendance/Texts.cpp` `Rates::copy` | merged | said wrongly |\n"
        "| font | Font | `monitor/Font.cpp` `View::OnFont` | not shared | the operator's own choice |\n"
        "| gone | Old | `monitor/Font.cpp` `View::OnOldFont` | whole | a function removed since |  <!-- named -->\n"
        "| the table | Rates | `attendance/Texts.cpp` `Rates::fill` | whole | no function of that name |  <!-- named -->\n"
        "| names | Old | `access/Zones.cpp` `saveNames` | whole | it merges now |  <!-- named -->\n"
        "| guarded now | Old | `users/Side.cpp` `Side::open` | guarded now | |  <!-- gone -->\n"
    ),
}


def expected(tree):
    return {f"{path}:{n}" for path, text in tree.items() for n, line in enumerate(text.splitlines(), 1)
            if line.endswith(("// named", "// named by its row", "<!-- named -->"))}


def run(tree):
    return tree_run.run(SCRIPT, tree)


def main():
    failures = []
    code, out = run(TREE)
    named = {":".join(line.split(":")[:2]) for line in out.splitlines() if line[:1] not in ("", " ", "A", "e")}
    if code != 1:
        failures.append(f"exit code {code} for a tree with unnamed whole writes")
    if named != expected(TREE):
        failures.append(f"named {sorted(named)}, expected {sorted(expected(TREE))}")
    # The tree with every named line taken out and the census put right passes.
    clean = {path: "\n".join(l for l in text.splitlines() if not l.endswith(("// named", "<!-- named -->", "<!-- gone -->")))
             + "\n" for path, text in TREE.items()}
    clean["docs/STORE-WRITERS.md"] = clean["docs/STORE-WRITERS.md"].replace(
        "`Rates::copy` | merged | said wrongly", "`Rates::copy` | not shared | a copy the operator names")
    code, out_clean = run(clean)
    if code != 0:
        failures.append(f"exit code {code} for a tree whose census names every whole write:\n{out_clean}")
    print(out)
    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
