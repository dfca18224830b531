// The programs' fixed console texts, as the tests expect them byte for byte.
#pragma once

#include <string>

namespace test {

// clang-format off
inline const std::string k_veltab_banner =
    "VELTAB V1.00 by Tovan Quarle\r\n"
    "Copyright (C) Tovan Quarle. All rights reserved.\r\n"
    "\r\n";
// Spelling, spacing and CR LF all take part in the comparison, so an edit to these texts must go
// together with the same edit in the program.
inline const std::string k_veltally_banner =
    "VELTALLY V1.01 by Tovan Quarle\r\n"
    "Copyright (C) Tovan Quarle. All rights reserved.\r\n"
    "\r\n";
// Expected alone when VELTAB gets no arguments, and after the banner when the width is bad.
inline const std::string k_veltab_usage =
    "\r\n"
    "Usage :  VELTAB   [d:][path]filename xx\r\n"
    " Where:  d:  = Drive\r\n"
    "      path:  = Full path name\r\n"
    "  filename:  = Filename of the VEL file to proccess\r\n"
    "               (Default extension is .VEL\r\n"
    "        xx:  = How many spaces to expand tabs to.  (1-255)\r\n"
    "\r\n"
    "(Data in []s are optional)\r\n"
    "\r\n"
    "\r\n";
// The second argument works by its presence, whatever it says; the WindowsNames test passes "x"
// and expects no running count.
inline const std::string k_veltally_usage =
    "\r\n"
    "Usage :  VELTALLY [d:][path]filename xx\r\n"
    " Where:  d:  = Drive\r\n"
    "      path:  = Full path name\r\n"
    "  filename:  = Filename of the VEL file to proccess\r\n"
    "        xx:  = If anything is here, VELT will not display the\r\n"
    "               current record count.\r\n"
    "\r\n"
    "(Data in []s are optional)\r\n"
    "\r\n"
    "\r\n";
inline const std::string k_self_check_line =
    "Program file is damaged or has been altered; aborting.\r\n";
inline const std::string k_writing_key_line =
    "Writting Tovan Quarle's PGP Public Key as QUARLE.KEY\r\n";
inline const std::string k_done_line = "Done, exiting.\r\n";
// clang-format on

inline std::string not_found_line(const std::string& name) {
    // The name goes in unchanged between the quotes. For a read-only input to VELTAB it is the
    // backup's name, such as RO.bak, not the argument typed.
    return ">>> Requested file \"" + name + "\" was not found <<<\r\n";
}

} // namespace test
