// How often WebKit, with the app's converted lists (EasyList, EasyPrivacy and URLhaus as
// Debian ships them, each compiled with the others' exceptions as the ad blocker does),
// decides a request as the peer's filtering engine does for the same lists
// (FilterAgreementPeer.mjs, installed by bench/FilterAgreementBench.sh). The requests are
// made here from the lists' own rules: addresses each rule names, near misses of them and
// unrelated ones, as first- and third-party loads of each resource type and as top-level
// navigations. Each is really loaded: a page on a proxied web view whose loads all reach
// the test server, which tells what arrived. Figures, one line per resource type:
// "agreement-<type> ours=<% agreeing> peer=100 ratio=<ours/peer>". Every disagreement is
// written to the file given as the first argument (tab-separated, with the peer's rule).
#include "ObletCore/adblock/RuleConverter.h"
#include "ObletCore/adblock/SharedExceptions.h"
#include "ObletCore/adblock/Site.h"
#include "ObletCore/base/AtomicFile.h"
#include "tests/ObletCore/adblock/RealLists.h"
#include "tests/ZezezIR/adblock/ProxiedPage.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/gui/GuiTest.h"

#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace oblet;
using namespace oblet::test;
using nlohmann::json;

constexpr int kPerType = 300;
const std::vector<std::string> kTypes = {"script",      "image",          "stylesheet",
                                         "subdocument", "xmlhttprequest", "main_frame"};

struct Probe {
    std::string url;
    std::string origin; // the page's address; for a navigation the address itself
    std::string type;
    bool peerBlocks = false;
    bool peerTypelessBlocks = false; // a page: a rule without a type blocks its address
    std::string peerRule;
    bool weBlock = false;
    bool pageBlocked = false; // the page that would load it was stopped itself
};

// Keeps what a URL may hold as written, so WebKit sends it to the server unchanged.
std::string urlSafe(std::string text) {
    std::string out;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) ||
            std::string_view("-._~/?=&;,:").find(c) != std::string_view::npos) {
            out += c;
        }
    }
    return out;
}

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// An address the network pattern names, or "" when it names none that can be made.
std::string addressOf(std::string pattern, std::mt19937& random) {
    if (pattern.size() >= 2 && pattern.front() == '/' && pattern.back() == '/') {
        return ""; // a regular expression
    }
    for (char& c : pattern) {
        if (c == '*') {
            c = 'x';
        }
    }
    while (!pattern.empty() && pattern.back() == '|') {
        pattern.pop_back();
    }
    if (pattern.starts_with("||")) {
        std::string rest = pattern.substr(2);
        const std::size_t end = rest.find_first_of("/^?:");
        std::string host = lowerAscii(rest.substr(0, end));
        std::string path = end == std::string::npos ? "" : rest.substr(end);
        if (host.empty() || host.find('.') == std::string::npos || host.front() == '.' ||
            host.back() == '.') {
            return "";
        }
        std::replace(path.begin(), path.end(), '^', '/');
        if (path.empty() || path.front() != '/') {
            path = "/" + path;
        }
        return "http://" + urlSafe(host) + urlSafe(path);
    }
    if (pattern.starts_with("|http://") || pattern.starts_with("|https://")) {
        std::string rest = pattern.substr(pattern.find("://") + 3);
        std::replace(rest.begin(), rest.end(), '^', '/');
        if (rest.find('/') == std::string::npos) {
            rest += "/";
        }
        return "http://" + urlSafe(rest);
    }
    if (pattern.starts_with('|')) {
        return "";
    }
    std::replace(pattern.begin(), pattern.end(), '^', '/');
    if (std::all_of(pattern.begin(), pattern.end(),
                    [](char c) {
                        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
                    }) &&
        pattern.find('.') != std::string::npos) {
        return "http://" + lowerAscii(pattern) + "/"; // a bare host
    }
    const std::string host = "cdn" + std::to_string(random() % 50) + ".example";
    return "http://" + host + (pattern.starts_with('/') ? "" : "/x") + urlSafe(pattern);
}

std::string hostOf(const std::string& url) {
    const std::size_t start = url.find("://") + 3;
    return url.substr(start, url.find('/', start) - start);
}

// The first domain a "domain=" option names, if any.
std::string pageDomainOf(const std::string& options) {
    const std::size_t at = options.find("domain=");
    if (at == std::string::npos) {
        return "";
    }
    std::string list = options.substr(at + 7, options.find(',', at) - at - 7);
    std::string first = list.substr(0, list.find('|'));
    if (first.empty() || first.front() == '~' || first.ends_with(".*")) {
        return "";
    }
    return lowerAscii(first);
}

// The public suffixes the peer uses too, from the same package as the lists.
std::filesystem::path publicSuffixFile() {
    return realLists().front().file.parent_path().parent_path() /
           "publicsuffix.org/list/effective_tld_names.dat";
}

std::vector<Probe> makeProbes(const std::vector<std::string>& lines) {
    std::mt19937 random(2026);
    std::vector<Probe> probes;
    const std::vector<std::string> unrelated = {
        "http://news.example/article/today.html", "http://static.example/js/app.js",
        "http://images.example/photos/cat.jpg", "http://fonts.example/css/site.css"};
    for (const std::string& type : kTypes) {
        std::set<std::string> seen;
        int made = 0;
        while (made < kPerType) {
            std::string url;
            std::string pageDomain;
            const int kind = static_cast<int>(random() % 10);
            if (kind == 0) {
                url = unrelated[random() % unrelated.size()] + "?v=" + std::to_string(made);
            } else {
                const std::string& line = lines[random() % lines.size()];
                std::string rule = line.starts_with("@@") ? line.substr(2) : line;
                std::string options;
                if (std::size_t dollar = rule.rfind('$');
                    dollar != std::string::npos && !rule.starts_with('/')) {
                    options = rule.substr(dollar + 1);
                    rule = rule.substr(0, dollar);
                }
                url = addressOf(rule, random);
                pageDomain = pageDomainOf(options);
                if (url.empty()) {
                    continue;
                }
                if (kind == 1) {
                    url += "x"; // a near miss at the end
                } else if (kind == 2) {
                    url.insert(url.find("://") + 3, "www."); // a subdomain
                }
            }
            if (!seen.insert(url).second) {
                continue;
            }
            Probe probe;
            probe.url = url;
            probe.type = type;
            if (type == "main_frame") {
                probe.origin = url;
            } else if (!pageDomain.empty()) {
                probe.origin = "http://" + pageDomain + "/";
            } else if (random() % 2) {
                // First party: a page of the same site, on the site's own name where it
                // differs, so that fewer pages are stopped by the rule of the probe.
                const std::string host = hostOf(url);
                probe.origin = "http://" + Site::of(host).value_or(host) + "/";
            } else {
                probe.origin = "http://site.example/"; // third party
            }
            probes.push_back(std::move(probe));
            ++made;
        }
    }
    return probes;
}

bool askPeer(std::vector<Probe>& probes, const std::filesystem::path& folder,
             const std::vector<std::filesystem::path>& lists) {
    const char* script = std::getenv("ZEZEZIR_PEER_SCRIPT");
    const char* modules = std::getenv("ZEZEZIR_PEER_MODULES");
    if (!script || !modules) {
        std::fprintf(stderr, "run through bench/FilterAgreementBench.sh\n");
        return false;
    }
    json requests = json::array();
    for (const Probe& probe : probes) {
        requests.push_back({{"url", probe.url}, {"origin", probe.origin}, {"type", probe.type}});
    }
    const auto requestsFile = folder / "requests.json";
    std::ofstream(requestsFile) << requests.dump();
    std::string command = "node '" + std::string(script) + "' '" + modules + "' '" +
                          publicSuffixFile().string() + "' '" + requestsFile.string() + "'";
    for (const auto& list : lists) {
        command += " '" + list.string() + "'";
    }
    command += " > '" + (folder / "peer.json").string() + "'";
    if (std::system(command.c_str()) != 0) {
        return false;
    }
    auto text = AtomicFile::read(folder / "peer.json");
    json decisions = json::parse(text.value_or("[]"), nullptr, false);
    if (!decisions.is_array() || decisions.size() != probes.size()) {
        return false;
    }
    for (std::size_t k = 0; k < probes.size(); ++k) {
        probes[k].peerBlocks = decisions[k][0].get<int>() == 1;
        probes[k].peerRule = decisions[k][1].get<std::string>();
        probes[k].peerTypelessBlocks = decisions[k][2].get<int>() == 1;
    }
    return true;
}

std::string tagFor(const Probe& probe) {
    if (probe.type == "script") {
        return "<script src='" + probe.url + "'></script>";
    }
    if (probe.type == "image") {
        return "<img src='" + probe.url + "'>";
    }
    if (probe.type == "stylesheet") {
        return "<link rel=stylesheet href='" + probe.url + "'>";
    }
    return "<iframe src='" + probe.url + "'></iframe>";
}

} // namespace

int main(int argc, char** argv) {
    if (!initGtk()) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 2;
    }
    const std::string report = argc > 1 ? argv[1] : "filter-agreement.tsv";
    TempDir folder;
    std::vector<std::string> lines;
    std::vector<std::filesystem::path> files;
    std::vector<std::string> texts;
    for (const auto& list : realLists()) {
        auto text = AtomicFile::read(list.file);
        if (!text) {
            std::fprintf(stderr, "missing %s\n", list.file.c_str());
            return 2;
        }
        files.push_back(list.file);
        std::size_t start = 0;
        while (start < text->size()) {
            std::size_t end = text->find('\n', start);
            std::string line = text->substr(start, end == std::string::npos ? end : end - start);
            start = end == std::string::npos ? text->size() : end + 1;
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (!line.empty() && line[0] != '!' && line[0] != '[' &&
                line.find('#') == std::string::npos) {
                lines.push_back(line);
            }
        }
        texts.push_back(RuleConverter::convert(*text, list.format).json);
    }
    if (!Site::loadFile(publicSuffixFile())) {
        std::fprintf(stderr, "missing %s\n", publicSuffixFile().c_str());
        return 2;
    }
    std::vector<Probe> probes = makeProbes(lines);
    if (!askPeer(probes, folder.path(), files)) {
        std::fprintf(stderr, "the peer gave no answer\n");
        return 2;
    }

    // Compiled as the ad blocker compiles them: merged in groups, each with the other
    // groups' exceptions.
    std::vector<SharedExceptions::List> shared;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        shared.push_back({"list" + std::to_string(k), texts[k]});
    }
    const auto groups = SharedExceptions::groups(shared);
    WebKitUserContentFilterStore* store =
        webkit_user_content_filter_store_new((folder.path() / "store").c_str());
    std::vector<std::shared_ptr<CompiledRules>> compiled;
    for (std::size_t k = 0; k < groups.size(); ++k) {
        compiled.push_back(compileRules(store, "group" + std::to_string(k),
                                        SharedExceptions::joined(shared, groups[k]).json));
        if (!compiled.back()->filter) {
            std::fprintf(stderr, "WebKit refused group %zu: %s\n", k,
                         compiled.back()->error.c_str());
            return 2;
        }
    }

    TestHttpServer server;
    auto arrived = [&](const std::string& url) {
        for (const auto& request : server.requests()) {
            if (request.target == url) {
                return true;
            }
        }
        return false;
    };
    ProxiedPage page(server);
    for (const auto& rules : compiled) {
        page.add(*rules);
    }
    // Subresources: one page per origin and type with all of its loads.
    std::map<std::pair<std::string, std::string>, std::vector<Probe*>> pages;
    for (Probe& probe : probes) {
        if (probe.type != "main_frame") {
            pages[{probe.type, probe.origin}].push_back(&probe);
        }
    }
    int pageNumber = 0;
    for (auto& [key, group] : pages) {
        const std::string url = key.second + "agreement-" + std::to_string(++pageNumber) + ".html";
        std::string html = "<!doctype html>";
        std::vector<std::string> fetched;
        for (const Probe* probe : group) {
            if (probe->type == "xmlhttprequest") {
                fetched.push_back(probe->url);
            } else {
                html += tagFor(*probe);
            }
        }
        html += fetchAll(fetched);
        server.setRoute(url, Route::text(html, "text/html"));
        server.clearLog();
        if (!page.load(url)) {
            std::fprintf(stderr, "page %s did not finish\n", url.c_str());
        }
        // A page the rules stop loads nothing: its probes say nothing of their own rules.
        if (!arrived(url)) {
            for (Probe* probe : group) {
                probe->pageBlocked = true;
            }
            continue;
        }
        if (!fetched.empty() && !page.settled()) {
            std::fprintf(stderr, "page %s did not settle\n", url.c_str());
        }
        for (Probe* probe : group) {
            probe->weBlock = !arrived(probe->url);
        }
    }
    for (Probe& probe : probes) {
        if (probe.type == "main_frame") {
            server.clearLog();
            page.load(probe.url);
            probe.weBlock = !arrived(probe.url);
        }
    }

    std::ofstream out(report);
    out << "type\tpeer\tours\turl\torigin\tpeer rule\n";
    for (const std::string& type : kTypes) {
        int agree = 0;
        int total = 0;
        int pageBlocked = 0;
        int peerBlocked = 0;
        int weBlocked = 0;
        for (const Probe& probe : probes) {
            if (probe.type != type) {
                continue;
            }
            if (probe.pageBlocked) {
                ++pageBlocked;
                continue;
            }
            ++total;
            peerBlocked += probe.peerBlocks ? 1 : 0;
            weBlocked += probe.weBlock ? 1 : 0;
            if (probe.peerBlocks == probe.weBlock) {
                ++agree;
            } else {
                out << type << '\t' << (probe.peerBlocks ? "block" : "allow")
                    << (probe.peerTypelessBlocks ? " (typeless: block)" : "") << '\t'
                    << (probe.weBlock ? "block" : "allow") << '\t' << probe.url << '\t'
                    << probe.origin << '\t' << probe.peerRule << '\n';
            }
        }
        const double percent = total ? 100.0 * agree / total : 0;
        std::printf("agreement-%s ours=%.1f peer=100 ratio=%.3f\n", type.c_str(), percent,
                    percent / 100);
        if (type == "main_frame") {
            // WebKit applies a rule without a type to pages too; the peer's matcher does
            // not (its extension stops such pages by a separate step).
            int agreeTypeless = 0;
            for (const Probe& probe : probes) {
                if (probe.type == type &&
                    (probe.peerBlocks || probe.peerTypelessBlocks) == probe.weBlock) {
                    ++agreeTypeless;
                }
            }
            const double typeless = total ? 100.0 * agreeTypeless / total : 0;
            std::printf("agreement-main_frame-with-typeless-rules ours=%.1f peer=100 "
                        "ratio=%.3f\n",
                        typeless, typeless / 100);
        }
        std::fprintf(stderr,
                     "%s: %d requests compared (the peer blocks %d, we block %d), %d more on "
                     "pages the rules stopped\n",
                     type.c_str(), total, peerBlocked, weBlocked, pageBlocked);
    }
    g_object_unref(store);
    return 0;
}
