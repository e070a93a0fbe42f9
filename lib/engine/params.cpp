/*
 * Takes the caller's parameters into the workspace one at a time, rounding the integer-like ones
 * and returning at the first refusal, so fields after the refused one keep their earlier values.
 */
#include "engine/engine.h"

#include "frame/geometry.h"

namespace {

bool is_node_count(int nodes)
{
    return nodes == 8 || nodes == 16 || nodes == 32 || nodes == 48 || nodes == 64;
}

}  // namespace

int qel_check_params(qel_workspace *workspace, const qel_params *params)
{
    qel_workspace &ws = *workspace;
    ws.no_bias = qel_round_int(params->no_bias) == 1;
    ws.nodes = qel_round_int(params->nodes);
    if (!is_node_count(ws.nodes))
        return QEL_ERR_NODES;
    ws.substitute = qel_round_int(params->substitute) == 1;
    ws.search_radius = params->search_radius;
    // A NaN radius passes, since the comparison is false; placement then finds an empty window and
    // relocates nothing.
    if (ws.search_radius < 0)
        return QEL_ERR_SEARCH_RADIUS;
    ws.search_depth = params->search_depth;
    if (ws.search_depth > 0)
        return QEL_ERR_SEARCH_DEPTH;
    ws.verbose = qel_round_int(params->api_verbose);
    if (ws.verbose < 0)
        return QEL_ERR_VERBOSITY;
    ws.min_depth = params->min_depth;
    if (ws.min_depth > 0)
        return QEL_ERR_MIN_DEPTH;
    return QEL_OK;
}
