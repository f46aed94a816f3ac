/*
 * One reduction over the ranks' error texts settles the verdict; only after a failure do two
 * broadcasts, length then text, carry the message.
 */
#include "agree.hpp"

#include <climits>
#include <cstdio>
#include <vector>

bool all_ok(MPI_Comm comm, const std::string& err) {
    int rank = 0;
    MPI_Comm_rank(comm, &rank);
    // INT_MAX marks no error, so errors on ranks 2 and 5 give a minimum of 2.
    int mine = err.empty() ? INT_MAX : rank, first = INT_MAX;
    MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, comm);
    if (first == INT_MAX)
        return true;
    int len = rank == first ? static_cast<int>(err.size()) : 0;
    MPI_Bcast(&len, 1, MPI_INT, first, comm);
    // The extra zero byte ends the text for fprintf, since only len characters are broadcast.
    std::vector<char> msg(static_cast<std::size_t>(len) + 1, '\0');
    if (rank == first)
        err.copy(msg.data(), err.size());
    MPI_Bcast(msg.data(), len, MPI_CHAR, first, comm);
    if (rank == 0) {
        std::fprintf(stderr, "amg_mpi_solve: %s\n", msg.data());
        std::fflush(stderr);
    }
    return false;
}
