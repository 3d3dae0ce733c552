#pragma once
// A database connection a worker keeps from one pass to the next, so that a
// server with nothing to do opens none.
#include <memory>
#include <string>

class cBD;

// The connection `kept` holds, opened on `connText` first when there is
// none and replaced when found broken: by its state, and with `probe` also
// by one statement (a connection the server closed looks open until it is
// used). Opening it may fail: the first statement of a borrower then fails
// with the reason.
cBD& KeepConnection(std::unique_ptr<cBD>& kept, const std::string& connText, const char* name,
                    bool probe);
