// The rule lists of the last run, attached at launch straight from WebKit's store.
#include "ZezezIR/adblock/AdBlock.h"

#include "ObletCore/base/AtomicFile.h"
#include "ObletCore/library/SupportDir.h"
#include "ZezezIR/app/StartupTrace.h"

#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

namespace zezezir {

std::filesystem::path AdBlock::installedFile() const {
    return oblet::supportDir() / "content-rules.json";
}

void AdBlock::rememberInstalled(const std::vector<std::string>& identifiers) const {
    // A failed write only costs the next launch the wait for its first compile.
    oblet::AtomicFile::write(installedFile(), nlohmann::json(identifiers).dump());
}

void AdBlock::resumeInstalled() {
    std::vector<std::string> identifiers;
    if (auto text = oblet::AtomicFile::read(installedFile())) {
        auto json = nlohmann::json::parse(*text, nullptr, false);
        for (const auto& id : json.is_array() ? json : nlohmann::json::array()) {
            if (id.is_string()) {
                identifiers.push_back(id.get<std::string>());
            }
        }
    }
    if (identifiers.empty()) {
        return;
    }
    struct Resume {
        std::vector<Filter> found;
        std::vector<std::string> ids;
        std::size_t left = 0;
        bool complete = true;
    };
    struct Step {
        AdBlock* self;
        std::shared_ptr<Resume> resume;
        std::size_t index;
    };
    auto resume = std::make_shared<Resume>();
    resume->found.resize(identifiers.size());
    resume->ids = identifiers;
    resume->left = identifiers.size();
    for (std::size_t k = 0; k < identifiers.size(); ++k) {
        webkit_user_content_filter_store_load(
            store(), identifiers[k].c_str(), nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Step> step(static_cast<Step*>(data));
                Resume& resume = *step->resume;
                WebKitUserContentFilter* found = webkit_user_content_filter_store_load_finish(
                    WEBKIT_USER_CONTENT_FILTER_STORE(source), result, nullptr);
                if (found) {
                    resume.found[step->index] = Filter(found, webkit_user_content_filter_unref);
                } else {
                    resume.complete = false;
                }
                // A compile of this run that installed first holds the current lists.
                if (--resume.left == 0 && resume.complete && !step->self->isReady) {
                    StartupTrace::mark("rules-resumed");
                    // They are the lists in force when the last run recorded its rules.
                    const auto last = oblet::RulesInForce::read(step->self->rulesFile());
                    step->self->install(std::move(resume.found), std::move(resume.ids),
                                        last ? std::optional(last->lists) : std::nullopt);
                }
            },
            new Step{this, resume, k});
    }
}

} // namespace zezezir
