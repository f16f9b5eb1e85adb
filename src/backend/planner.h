#pragma once
// How a changing job is planned: a job reads the host and the Manifest and adds to its
// transaction the steps it will say and the changes it will make, touching nothing. Both jobs
// (-i, -e) plan through this, then run the transaction and conclude.

#include <string>

#include "backend/jobs.h"
#include "backend/manifest.h"
#include "backend/transaction.h"

namespace backend {

class Planner {
  public:
    /// Begins `description`'s transaction; after an upgrade's first run, as its continuation.
    Planner(JobContext& job, std::string description);
    virtual ~Planner() = default;
    Planner(const Planner&) = delete;
    Planner& operator=(const Planner&) = delete;

    /// Loads the job's Manifest (every bad line reported); false when the job cannot go on with
    /// it (with --force it goes on without the bad lines).
    bool load(const SourceCheck& check);

    /// Plans every entry of the Manifest, in order; false when the job stops at an error.
    bool plan_entries();

    /// Whether the job goes on with the Manifest loaded; false (the reason reported) when not.
    virtual bool accepts() { return true; }

    /// What follows the entries; false when the job stops at an error.
    virtual bool plan_end() = 0;

    /// Plans the whole job and runs it: the exit status.
    int run(const SourceCheck& check, bool watch_installer);

  protected:
    virtual void entry(const Entry& e, int percent) = 0;
    /// The plan is made: what it was made from may go.
    virtual void planned() {}

    void step(int percent, const std::string& message);
    /// The step "PREFIX PATH", `prefix` a text of the program's own.
    void step(int percent, const char* prefix, const std::string& path);
    void say(const std::string& message);
    Action& change(Op op, const std::string& path, unsigned mode = 0);
    /// Reports `why`; the plan has failed. Always false.
    bool fail(const std::string& why);
    bool fail(const Error& why) { return fail(why.why()); }
    /// Whether the job stops now: it failed, and without --force.
    bool must_stop() const { return failed_ && !job_.options.force; }

    JobContext& job_;
    Transaction t_;
    Manifest manifest_;

  private:
    bool failed_ = false;
};

}  // namespace backend
