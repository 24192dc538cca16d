// The command-line table shared by the native escaping test and the round trip
// through a real child under Wine: each argument and its escaped form.
// Test-only.
#pragma once

#include <string>
#include <vector>

namespace zelto::process::testing {

struct CommandLineCase {
    std::string argument;
    std::string escaped;
};

inline const std::vector<CommandLineCase>& commandLineCases() {
    static const std::vector<CommandLineCase> cases = {
        {"", R"("")"},
        {"plain", "plain"},
        {"two words", R"("two words")"},
        {"tab\there", "\"tab\there\""},
        {R"(C:\Program Files\app.exe)", R"("C:\Program Files\app.exe")"},
        {R"(C:\dir\)", R"(C:\dir\)"},
        {R"(C:\my dir\)", R"("C:\my dir\\")"},
        {R"(C:\my dir\\)", R"("C:\my dir\\\\")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a"b)", R"(a\"b)"},
        {R"(")", R"(\")"},
        {R"(a\"b)", R"(a\\\"b)"},
        {R"(a\\"b c)", R"("a\\\\\"b c")"},
        {R"(\\server\share\)", R"(\\server\share\)"},
        {R"(x\ y)", R"("x\ y")"},
        {"Gr\xc3\xbc\xc3\x9f" "e Welt", "\"Gr\xc3\xbc\xc3\x9f" "e Welt\""},
        {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac"},
        {"new\nline", "new\nline"},
    };
    return cases;
}

}  // namespace zelto::process::testing
