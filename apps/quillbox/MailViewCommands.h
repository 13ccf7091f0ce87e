#pragma once

// The plug-in's menu and the message list as the mail client shows them.

#include "HostSession.h"

namespace cli {

// The pop-up menu as it opens for the e-mails: index, kind, title, state, shortcut.
int showMenu(const Mails& mails, const mail::HostOptions& options,
             const std::vector<std::string>& folders);
// The item with that title performed as a click does.
int chooseItem(const std::string& title, const Mails& mails, const mail::HostOptions& options,
               const std::vector<std::string>& folders);
// Per e-mail: subject, indicator (none, noted, pending), notes, file.
int listMails(const Mails& mails, const mail::HostOptions& options,
              const std::vector<std::string>& folders);
// The which-th note made from the e-mail, opened through its link.
int openNote(const Mails& mails, int which, const mail::HostOptions& options,
             const std::vector<std::string>& folders);
// The notes made from each e-mail, with their links.
int notesOf(const Mails& mails, const mail::HostOptions& options,
            const std::vector<std::string>& folders);

} // namespace cli
