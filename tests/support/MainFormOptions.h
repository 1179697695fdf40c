#pragma once

// The main window's options as the shell's tests give them.

#include "shell/MainForm.h"
#include "support/ProgramFolder.h"

#include <QSize>
#include <functional>
#include <memory>

namespace kalvo::test {

// A main window on folder, placed on a 1024x768 screen, with its delivery journal in memory;
// its printers are listed by printers, or by the system when none is given.
inline TfrmMain::Options
optionsFor(const ProgramFolderFixture& folder,
           std::function<std::unique_ptr<report::PrinterSource>()> printers = {})
{
    return {folder.path(), [] { return QSize(1024, 768); }, std::move(printers),
            QStringLiteral("-")};
}

} // namespace kalvo::test
