#pragma once
// The pace of the hub writes of a synchronisation pass.
//
// cVantorServer::Yield, called before each row the pass sends, holds the
// rows to a grid (server/start_pacer.h): the n-th row of a pass starts n
// times vantor::cadence::kHubRowSpacingMs after its first. A row whose work
// overran its slot (a slow reply, a batch query) is made up by the rows
// after it, which start at once until the pass is back on the grid, but
// never more than kHubRowCatchUpRows of them at once: the row that overran
// may have reached the hub at its very end, so the hub never sees more than
// that many rows beyond one within a spacing, and a long stall is not made
// up in a burst (what the grid lags beyond that is lost). Without the
// catch-up every overrun would be lost for good and the pass would fall
// well short of its pace.
//
// The grid belongs to the calling thread (one pass at a time per thread):
// SincPaceRestart starts a new one, as each pass does.

// Starts a new grid on the calling thread: the next row starts at once.
void SincPaceRestart();
