// The child's command line, built by the rules by which CommandLineToArgvW and
// the Microsoft C run-time split one. Pure functions over UTF-8 text: nothing
// here calls Windows, so every rule is tested natively.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelto::process {

// One element, quoted and escaped so that the splitter gives it back unchanged.
std::string escapeArgument(std::string_view argument);

// The escaped elements joined with single spaces; the program name is escaped
// like any argument.
std::string commandLine(const std::vector<std::string>& arguments);

}  // namespace zelto::process
