// The account verb: SERVICE_ACCOUNT read, refused or set on the service with
// its SID type, and remembered beside the configuration.
#include "internal/cmd/zelto-configure/account.h"

#include <algorithm>
#include <span>

#include "internal/cmd/zelto-configure/configure.h"
#include "internal/cmd/zelto-configure/configure_common.h"
#include "internal/platform/text/quote.h"
#include "internal/platform/windows/utf.h"

namespace zelto::configure {
namespace {

// SERVICE_CHANGE_CONFIG; SERVICE_SID_TYPE_UNRESTRICTED: the service's own SID
// joins its token, so the configuration key's read entry for it holds for
// every account.
constexpr std::uint32_t kServiceChangeConfig = 0x2;
constexpr std::uint32_t kSidTypeUnrestricted = 1;
// ERROR_INVALID_LEVEL: an SCM without SERVICE_CONFIG_SERVICE_SID_INFO.
constexpr std::uint32_t kInvalidLevel = 124;

// Both refusals in parseServiceAccount carry this list. It has no closing full stop because one of
// them continues the sentence with the sc.exe advice.
constexpr std::string_view kChoices =
    "give LocalSystem, NT SERVICE\\Zelto (recommended), NT AUTHORITY\\LocalService, NT AUTHORITY\\NetworkService "
    "or a group managed service account DOMAIN\\name$";

// The name is the spelling passed to the SCM and remembered, whatever case was typed.
struct KnownAccount {
    std::string_view name;
    bool emptyPassword;
};
// NT SERVICE\Zelto has to stand here: parseServiceAccount searches this table before it refuses
// the rest of NT SERVICE as other services' accounts.
constexpr KnownAccount kKnown[] = {
    {"LocalSystem", true},
    {"NT AUTHORITY\\LocalService", true},
    {"NT AUTHORITY\\NetworkService", true},
    {"NT SERVICE\\Zelto", false},
};

// Folds only ASCII A to Z, so the result does not depend on the locale and other bytes must match
// exactly. The sizes are compared first because std::equal reads as many characters of b as a has.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// DOMAIN\name$: a domain, and an account name that ends in "$", the mark of
// a computer or managed service account, whose password the domain keeps.
// Neither part holds a character that Active Directory refuses in names.
bool isManagedAccount(std::string_view text) {
    // Splits at the first backslash. A second one lands in the name, where the character check
    // refuses it: A\B\c$ gives the domain A and the name B\c$.
    const std::size_t slash = text.find('\\');
    if (slash == std::string_view::npos) return false;
    const std::string_view domain = text.substr(0, slash);
    const std::string_view name = text.substr(slash + 1);
    const auto clean = [](std::string_view part) {
        return !part.empty() && part.find_first_of(" \t\"/\\[]:;|=,+*?<>@") == std::string_view::npos;
    };
    // A domain of "." means the local machine, which has no domain to keep the password. The size
    // test refuses a bare "$" and also keeps back() from being called on an empty name.
    return clean(domain) && domain != "." && name.size() >= 2 && name.back() == '$' && clean(name);
}

// The remembered account, or nothing when no install remembered one.
Result<std::optional<std::string>> rememberedAccount() {
    win::RegistryApi& registry = *win::api().registry;
    auto key = registry.openKey(win::localMachineKey(), kConfigKey, 0, kQueryValue | kView);
    if (!key && key.error().is(win::code::fileNotFound)) return std::optional<std::string>();
    if (!key) return Failure{windowsError("failed to open the configuration key", key.error())};
    // The empty buffer asks only for the value's type and size, so the type can be refused before
    // any data is taken as text.
    const auto size = registry.queryValue(key->get(), kRememberedAccountValue, {});
    if (size.status == win::code::fileNotFound) return std::optional<std::string>();
    if (!found(size)) return Failure{windowsError("failed to look for the remembered service account", size.status)};
    if (size.type != kString)
        return Failure{Error("the remembered service account " + win::fromUtf16(kRememberedAccountValue) +
                             " is not a REG_SZ; give SERVICE_ACCOUNT to replace it")};
    // Rounds up so that an odd byte count still fits: 5 bytes get 3 units. The division after the
    // read rounds down, which leaves 2 whole units and drops the stray byte.
    std::u16string units((size.size + 1) / sizeof(char16_t), u'\0');
    const auto read =
        registry.queryValue(key->get(), kRememberedAccountValue, std::as_writable_bytes(std::span(units)));
    if (read.status != win::code::success)
        return Failure{windowsError("failed to read the remembered service account", read.status)};
    // Cut to what the second query returned. Registry strings may end in no NUL, one or several,
    // so all trailing ones go. A value with nothing else in it comes back as an empty string, not
    // as nullopt, and parseServiceAccount reads that as LocalSystem.
    units.resize(read.size / sizeof(char16_t));
    while (!units.empty() && units.back() == u'\0') units.pop_back();
    return std::optional<std::string>(win::fromUtf16(units));
}

// The account the request stands for: its own, or for the package's own
// value the remembered one, else LocalSystem.
Result<ServiceAccount> requestedAccount(const Request& request) {
    // parseAccountRequest has already stored the accepted name here. Parsing it again recovers
    // emptyPassword, which the request does not carry.
    if (request.Account) return parseServiceAccount(*request.Account);
    const auto remembered = rememberedAccount();
    if (!remembered) return Failure{remembered.error()};
    if (!*remembered) return parseServiceAccount("LocalSystem");
    // The value may have been edited since it was written, so it passes the same rules as a typed
    // account. A refusal is wrapped to say that the text came from the registry and not from the
    // command line.
    auto account = parseServiceAccount(**remembered);
    if (!account)
        return Failure{Error::wrap("the remembered service account " + win::fromUtf16(kRememberedAccountValue) +
                                       ": %w; give SERVICE_ACCOUNT to replace it",
                                   account.error())};
    return account;
}

// Stores only the name; the password rule is worked out again from it on the next read. The key is
// created if it is not there yet.
Status remember(const ServiceAccount& account) {
    auto key = createPrivateConfigKey(kQueryValue | kSetValue);
    if (!key) return Failure{key.error()};
    std::u16string data = win::toUtf16(account.name);
    data += u'\0';
    if (Status set =
            win::api().registry->setValue(key->get(), kRememberedAccountValue, kString, std::as_bytes(std::span(data)));
        !set)
        return Failure{windowsError("failed to remember the service account", set.error())};
    return {};
}

}  // namespace

// The order matters: known names first, then managed accounts, then the two refusals. NT
// SERVICE\name$ cannot pass as a managed account, because the blank in its domain part is refused
// there.
Result<ServiceAccount> parseServiceAccount(std::string_view text) {
    if (text.empty()) return ServiceAccount{"LocalSystem", true};
    for (const KnownAccount& known : kKnown)
        if (sameIgnoringCase(text, known.name)) return ServiceAccount{std::string(known.name), known.emptyPassword};
    if (isManagedAccount(text)) return ServiceAccount{std::string(text), false};
    const std::size_t slash = text.find('\\');
    if (slash != std::string_view::npos && sameIgnoringCase(text.substr(0, slash), "NT SERVICE"))
        return Failure{Error("SERVICE_ACCOUNT " + text::quoted(text) + " is the virtual account of another service; " +
                             std::string(kChoices))};
    return Failure{Error("SERVICE_ACCOUNT " + text::quoted(text) +
                         " is an account with a password, which the installer never takes; " + std::string(kChoices) +
                         ", or set the account with sc.exe config Zelto obj= after the installation")};
}

// The mode is the text up to the first blank, so rest must not begin with one. Only the ends of
// the remainder are trimmed: "set  NT SERVICE\Zelto " gives set and NT SERVICE\Zelto with its
// inner blank kept.
Result<Request> parseAccountRequest(std::string_view rest) {
    const std::size_t blank = rest.find_first_of(" \t");
    const std::string_view mode = rest.substr(0, blank);
    if (mode != "check" && mode != "set") return Failure{Error("account takes check or set, then the account")};
    // Without a blank there is no account text, and substr(npos) would throw. "set" alone
    // therefore means an empty account, which is LocalSystem.
    std::string_view text = blank == std::string_view::npos ? std::string_view() : rest.substr(blank);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    Request request{};
    request.verb = mode == "check" ? Verb::AccountCheck : Verb::Account;
    // Leaves Account unset, which is how requestedAccount knows to look up the remembered one. The
    // match is exact: "Default" goes on to parseServiceAccount and is refused.
    if (text == kRememberedAccount) return request;
    auto account = parseServiceAccount(text);
    if (!account) return Failure{account.error()};
    request.Account = account->name;
    return request;
}

Status checkAccount(const Request& request) {
    const auto account = requestedAccount(request);
    if (!account) return Failure{account.error()};
    return {};
}

// The account is resolved before the service is opened, and remembered only after the SCM has
// taken it, so a failure on the way leaves the previously remembered account in place.
Status setAccount(const Request& request, const Notice& notice) {
    const auto account = requestedAccount(request);
    if (!account) return Failure{account.error()};
    auto service = openZeltoService(kServiceChangeConfig);
    if (!service) return Failure{service.error()};
    win::ServiceControlApi& control = *win::api().serviceControl;
    // An empty string and no string are different answers to the SCM: the first is passed as a
    // password of no characters, the second as no password at all.
    const std::optional<std::u16string> password =
        account->emptyPassword ? std::optional<std::u16string>(u"") : std::nullopt;
    if (Status changed = control.changeServiceAccount(service->get(), win::toUtf16(account->name), password); !changed)
        return Failure{windowsError("failed to set the service's account", changed.error())};
    if (Status changed = control.changeServiceSidType(service->get(), kSidTypeUnrestricted); !changed) {
        // Every Windows since Vista keeps SID types; Wine 8's SCM refuses the
        // level. The installation goes on: the account is set, and the
        // notice says what is missing.
        if (!changed.error().is(kInvalidLevel))
            return Failure{windowsError("failed to set the service's SID type", changed.error())};
        notice("the service control manager keeps no SID types (" + changed.error().text() +
               "): the configuration key's read right for NT SERVICE\\Zelto reaches the service only when it "
               "runs as that account");
    }
    // Also reached after the notice, since the account itself was set.
    return remember(*account);
}

}  // namespace zelto::configure
