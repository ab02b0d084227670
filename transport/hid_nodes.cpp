/*
 * Builds the diagnostic NodeReports. A hidraw node is identified from sysfs and then opened once
 * to test access; a simulator socket is identified by connecting to it. ListNodes walks every node
 * of both kinds, and DescribeNode chooses the kind for one path from its stat mode. Every
 * descriptor opened here is closed when its UniqueFd leaves scope.
 */
#include "transport/hid_nodes.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/unique_fd.h"
#include "transport/hid_backend.h"

namespace zepho7::hid {

namespace {

// Returns false only when sysfs yields no identity; a node that cannot be opened is still
// reported, with the failure in `access`.
bool DescribeHidraw(const std::string& name, NodeReport& out) {
    detail::NodeIdentity id;
    if (!detail::HidrawIdentityFromSysfs(name, id))
        return false;
    out.node = id.node;
    out.simulated = false;
    out.attributes = id.attributes;
    out.interface_number = id.interface_number;
    out.descriptor = std::move(id.descriptor);
    detail::NodeIdentity through_node;
    UniqueFd fd;
    // OpenOptions{} asks for both read and write, which is what `access` records.
    out.access = detail::OpenHidraw(out.node, OpenOptions{}, through_node, fd);
    // sysfs may hide the descriptor where the node gives it.
    if (out.access.Ok() && out.descriptor.empty())
        out.descriptor = std::move(through_node.descriptor);
    return true;
}

bool DescribeSocket(const std::string& path, NodeReport& out) {
    detail::NodeIdentity id;
    UniqueFd fd;
    out.node = path;
    out.simulated = true;
    out.access = detail::OpenSimSocket(path, id, fd);
    if (!out.access.Ok())
        return out.access.cause != IoError::kGone || out.access.error_number != ENOENT;
    out.attributes = id.attributes;
    out.interface_number = id.interface_number;
    out.descriptor = std::move(id.descriptor);
    return true;
}

}  // namespace

bool ListNodes(std::vector<NodeReport>& out, bool include_simulated) {
    std::vector<std::string> names;
    bool listed = detail::ListHidrawNames(names);
    for (const std::string& name : names) {
        NodeReport report;
        if (DescribeHidraw(name, report))
            out.push_back(std::move(report));
    }
    if (!include_simulated)
        return listed;
    std::vector<std::string> sockets;
    // The sockets are listed even when the hidraw listing failed, because the call comes before
    // `&& listed`.
    listed = detail::ListSimSockets(sockets) && listed;
    for (const std::string& path : sockets) {
        NodeReport report;
        if (DescribeSocket(path, report))
            out.push_back(std::move(report));
    }
    return listed;
}

bool DescribeNode(const std::string& node, NodeReport& out) {
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0)
        return false;
    // Checked before the character-device test, since a simulator socket is not a character
    // device.
    if (S_ISSOCK(st.st_mode))
        return DescribeSocket(node, out);
    if (!S_ISCHR(st.st_mode))
        return false;
    // The node's name in the hidraw class: /dev/hidraw3 is hidraw3.
    const size_t slash = node.rfind('/');
    return DescribeHidraw(slash == std::string::npos ? node : node.substr(slash + 1), out);
}

}  // namespace zepho7::hid
