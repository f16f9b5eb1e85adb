#include "backend/planner.h"

#include "backend/report.h"
#include "backend/tree.h"

namespace backend {

Planner::Planner(JobContext& job, std::string description) : job_(job) {
    t_.description = std::move(description);
    t_.top = job.top;
    if (job.recovery.pending) {
        t_.next_n = job.recovery.last_n + 1;
    }
}

bool Planner::load(const SourceCheck& check) {
    if (Error why = load_manifest(job_.options.manifest, check, manifest_, job_.report)) {
        job_.report.error(why);
        return false;
    }
    if (manifest_.has_errors() && !job_.options.force) {
        return false;
    }
    if (manifest_.has_errors()) {
        job_.report.say("going on without the bad lines (--force)");
    }
    return true;
}

bool Planner::plan_entries() {
    const auto& entries = manifest_.entries;
    // About one action an entry (a step and its change are one): no room left unused.
    t_.actions.reserve(entries.size() + 64);
    for (size_t i = 0; i < entries.size(); ++i) {
        entry(entries[i], entry_percent(i + 1, entries.size()));
        if (must_stop()) {
            return false;
        }
    }
    return true;
}

int Planner::run(const SourceCheck& check, bool watch_installer) {
    if (!load(check) || !accepts()) {
        return give_up(job_, "the manifest has errors");
    }
    if (!plan_entries() || !plan_end() || must_stop()) {
        return give_up(job_, "stopped after an error");
    }
    // What the plan was made from is not needed to run it.
    std::vector<Entry>().swap(manifest_.entries);
    planned();
    // The upgrade that this job completes is its own from now on (give_up no longer runs).
    t_.earlier = std::move(job_.recovery.records);
    const Stop stop{job_.interrupted, watch_installer};
    return conclude(job_, t_, run_transaction(t_, job_.options.force, job_.report, stop));
}

void Planner::step(int percent, const std::string& message) {
    Action a;
    a.say = Action::Say::Step;
    a.percent = percent;
    a.message = message;
    t_.add(std::move(a));
}

void Planner::step(int percent, const char* prefix, const std::string& path) {
    Action a;
    a.say = Action::Say::Step;
    a.percent = percent;
    a.prefix = prefix;
    a.record.path = path;
    t_.add(std::move(a));
}

void Planner::say(const std::string& message) {
    Action a;
    a.say = Action::Say::Message;
    a.message = message;
    t_.add(std::move(a));
}

Action& Planner::change(Op op, const std::string& path, unsigned mode) {
    // The step said just before makes the change itself: one action, not two.
    if (t_.actions.empty() || t_.actions.back().changes ||
        t_.actions.back().say == Action::Say::Nothing) {
        t_.add(Action());
    }
    Action& a = t_.actions.back();
    if (a.prefix != nullptr && a.record.path != path) {
        a.message = a.said();  // the step is about another path
        a.prefix = nullptr;
    }
    a.changes = true;
    a.record = {op, t_.number(), path, 0};
    a.mode = mode;
    return a;
}

bool Planner::fail(const std::string& why) {
    job_.report.error(why);
    failed_ = true;
    return false;
}

}  // namespace backend
