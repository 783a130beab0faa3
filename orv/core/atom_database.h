#pragma once

namespace orv {

class GAtom;
class GJournalTracker;

/// What an atom needs of the database it belongs to. An atom reports to it when it has been
/// adopted, when it is about to change and when it is destroyed; an atom without a database
/// reports nothing.
class GAtomDatabase {
public:
    /// `atom` and everything it reaches through counted references now belong to this database.
    virtual void adopted(GAtom& atom) = 0;
    /// `atom` is about to change; called once until the change tracker commits it.
    virtual void changed(GAtom& atom) = 0;
    /// `atom` is dying; its destructor runs right after this returns.
    virtual void removed(GAtom& atom) = 0;
    /// The change tracker that containers hand journal entries to; none by default.
    virtual GJournalTracker* currentTracker() noexcept { return nullptr; }
    /// What an atom adopted into this database stores and reports to: this database unless it
    /// hands out a stand-in that may outlive it.
    virtual GAtomDatabase* reportTarget() noexcept { return this; }
    /// The database a stored report target stands for now; null once that database is gone.
    virtual GAtomDatabase* liveDatabase() noexcept { return this; }
    /// Whether every report made now would stop here, with nothing heard beyond this object's
    /// own bookkeeping: no tracker, no override, no hook. A teardown that proves this may leave
    /// out the change reports of atoms it closes. The default answers false.
    virtual bool reportsAreQuiet() noexcept { return false; }

protected:
    ~GAtomDatabase() = default;
};

}  // namespace orv
