#pragma once

#include <cstdint>
#include <string>

#include "l10n/LKey.h"
#include "l10n/Lang.h"

// Figures and names that the window writes in the interface language's own style: byte
// counts with the language's decimal mark and unit names, speeds, percentages, and the
// Applications folder under the name the system shows for it.
//
// A text argument may stand for such a figure (byteCountArg, wholeNumberArg,
// applicationsFolderArg): it keeps
// the raw value, and the model writes it out in whatever language is current when the text is
// drawn, so that a language switch rewrites the figures too.
namespace velmora::Figures {

// "36.2 MB", "36,2 Mo", "36,2 МБ": decimal units (factor 1000), none for KB, one for MB and up.
std::string byteCount(std::int64_t bytes, Lang lang);
// Every byte: "40,000,001 bytes", "40.000.001 Bytes".
std::string exactByteCount(std::int64_t bytes, Lang lang);
// Bytes per second in MB (2^20 bytes) with one decimal, below 1000 kB in whole kB (2^10 bytes);
// the language's "per second" is the caller's text.
std::string speed(double bytesPerSecond, Lang lang);
// A whole number in the language's digits: "25", "٢٥".
std::string wholeNumber(int value, Lang lang);
// A whole percentage: "43%", "43 %", "%43".
std::string percent(int value, Lang lang);
// The Applications folder as the system names it in the language ("Programme", "应用程序").
std::string applicationsFolderName(Lang lang);

// A day in the language's long form without the weekday: "March 3, 2025", "3. März 2025",
// "2025年3月3日"; `seconds` since 1970, read in this machine's time zone.
std::string day(std::int64_t seconds, Lang lang);

std::string byteCountArg(std::int64_t bytes);
// The day `seconds` (since 1970) falls on, written by day() when drawn.
std::string dayArg(std::int64_t seconds);
// A route's number or a time in milliseconds, in the language's digits when drawn.
std::string wholeNumberArg(int value);
std::string applicationsFolderArg();
// Another text of the table, in the language current when drawn.
std::string keyArg(LKey key);
// Another text of the table that takes one argument (as it is, not a figure).
std::string keyArg(LKey key, const std::string& arg);
// A figure argument written out in the language; any other argument as it is.
std::string expand(const std::string& arg, Lang lang);
// The byte count a figure argument stands for, if it is one.
bool isByteCountArg(const std::string& arg, std::int64_t* bytes = nullptr);

}  // namespace velmora::Figures
