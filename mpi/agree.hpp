// Every rank checks its own part of the input; these calls make all ranks
// take the same decision, so that a fault found on one rank ends the run
// on every rank and none waits in a collective call that others left.
#pragma once

#include <mpi.h>

#include <string>

// Collective. True when err is empty on every rank. Otherwise rank 0
// prints the message of the lowest failing rank to stderr, and every rank
// gets false.
bool all_ok(MPI_Comm comm, const std::string& err);
