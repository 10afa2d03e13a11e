// The one notice about the local journal: when it cannot be written, the user hears it once;
// saving goes on without it.
#pragma once

namespace arkivo {

class TSession;

// Shows the journal's first failure, if there is one not yet told.
void TellJournalTrouble(TSession& session);

}  // namespace arkivo
