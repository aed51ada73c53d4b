/*
 * Formats a request as one line of text for standard error; the Range and fault parts appear only
 * when there are any.
 */
#include "RequestLog.h"

#include <cstdio>

namespace velmora::devservice {

void logRequest(const std::string& who, const httplib::Request& request, const Fault* fault) {
  std::string line = who + ": " + request.method + " " + request.target;
  if (request.has_header("Range")) line += " Range " + request.get_header_value("Range");
  if (fault) line += " fault " + fault->spec;
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

}  // namespace velmora::devservice
