/*
 * Reads the sources of the library and program folders into maps, resolves their quoted includes
 * to files of the tree, and returns one sentence for each breach of the layout. read_tree has to
 * finish first, because an include can be resolved only when the whole set of files is known. One
 * pass in layout_violations then checks the rules on single includes and collects the edges of a
 * module graph and a folder graph, which cycles searches afterwards. Sorted maps keep the messages
 * in the same order from run to run.
 */
#include "include_graph.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>

namespace fs = std::filesystem;

namespace {

// The order counts when several libraries hold a header of the same name: folders are read in this
// order, so the first one listed supplies the file that the include resolves to. A folder in
// neither list is not read.
const std::vector<std::string> libraries{"format", "cli", "encoder", "decoder", "rescue", "player"};
const std::vector<std::string> programs{"tapegrab", "tapefeed", "tapewav"};

bool is_library(const std::string& folder)
{
    return std::find(libraries.begin(), libraries.end(), folder) != libraries.end();
}

// A module: a folder and a stem, such as decoder/run_table for run_table.h and run_table.cpp.
using module = std::string;

struct source_tree {
    std::map<std::string, std::vector<std::string>> includes;  // file (folder/name) -> names it includes
    std::map<std::string, std::vector<std::string>> library_headers;  // header name -> its files
    std::map<std::string, std::vector<std::string>> program_headers;
};

source_tree read_tree(const fs::path& root)
{
    // The backslash before the last quote keeps the raw string from ending early; to the regex it
    // is still a plain quote.
    static const std::regex include_line(R"(^\s*#\s*include\s*"([^"]+)\")");
    source_tree tree;
    std::vector<std::string> folders = libraries;
    folders.insert(folders.end(), programs.begin(), programs.end());
    for (const std::string& folder : folders) {
        if (!fs::is_directory(root / folder))
            continue;
        for (const fs::directory_entry& entry : fs::directory_iterator(root / folder)) {
            const std::string name = entry.path().filename().string();
            const std::string ext = entry.path().extension().string();
            std::string header = name;
            if (name.ends_with(".h.in"))  // a header that the build generates from a template
                header = name.substr(0, name.size() - 3);
            else if (ext != ".h" && ext != ".cpp")
                continue;
            const std::string file = folder + "/" + header;
            if (header.ends_with(".h"))
                (is_library(folder) ? tree.library_headers : tree.program_headers)[header].push_back(file);
            // Taking the reference creates the entry even for a file without includes.
            // layout_violations relies on that, as it tells whether a file exists by looking for
            // its key.
            std::vector<std::string>& names = tree.includes[file];
            std::ifstream in(entry.path());
            std::smatch match;
            for (std::string line; std::getline(in, line);)
                if (std::regex_search(line, match, include_line))
                    names.push_back(match[1]);
        }
    }
    return tree;
}

std::string folder_of(const std::string& file)
{
    return file.substr(0, file.find('/'));
}

module module_of(const std::string& file)
{
    return file.substr(0, file.rfind('.'));
}

// The strongly connected groups of more than one node.
std::vector<std::vector<std::string>> cycles(const std::map<std::string, std::set<std::string>>& graph)
{
    // Tarjan's algorithm: index numbers the nodes in the order of their first visit, low is the
    // smallest index found reachable through nodes still on the stack, and on_stack mirrors stack
    // for quick lookup.
    std::map<std::string, int> index, low;
    std::vector<std::string> stack;
    std::set<std::string> on_stack;
    std::vector<std::vector<std::string>> found;
    int next = 0;
    std::function<void(const std::string&)> visit = [&](const std::string& v) {
        index[v] = low[v] = next++;
        stack.push_back(v);
        on_stack.insert(v);
        if (auto it = graph.find(v); it != graph.end())
            for (const std::string& w : it->second) {
                if (!index.count(w)) {
                    visit(w);
                    low[v] = std::min(low[v], low[w]);
                } else if (on_stack.count(w)) {
                    // A visited node that has left the stack belongs to a finished group; letting
                    // it lower low[v] would run separate groups together.
                    low[v] = std::min(low[v], index[w]);
                }
            }
        // Only the first visited node of a group keeps low equal to index. With a -> b -> a, a
        // gets 0 and b gets 1; b finds a on the stack, so low[b] becomes 0 and b returns, and a
        // then pops both.
        if (low[v] != index[v])
            return;
        std::vector<std::string> group;
        std::string w;
        do {
            w = stack.back();
            stack.pop_back();
            on_stack.erase(w);
            group.push_back(w);
        } while (w != v);
        if (group.size() > 1) {
            std::sort(group.begin(), group.end());
            found.push_back(group);
        }
    };
    for (const auto& [v, edges] : graph)
        if (!index.count(v))
            visit(v);
    return found;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

std::vector<std::string> layout_violations(const fs::path& root)
{
    const source_tree tree = read_tree(root);
    std::vector<std::string> violations;
    std::map<std::string, std::set<std::string>> module_graph;
    std::map<std::string, std::set<std::string>> folder_graph;

    for (const auto& [file, names] : tree.includes) {
        const std::string folder = folder_of(file);
        for (const std::string& name : names) {
            // As the compiler looks: from the including file's folder, then along the
            // include path, which holds the libraries' folders (and a program's, for
            // whatever links it).
            std::string target;
            // Normalising folds the dots away: ../tapefeed/feed_run.h included from player becomes
            // tapefeed/feed_run.h, the form of the keys.
            const std::string beside = fs::path(folder + "/" + name).lexically_normal().generic_string();
            if (tree.includes.count(beside)) {
                target = beside;
            } else if (auto lib = tree.library_headers.find(name); lib != tree.library_headers.end()) {
                // A file beside the includer has already won by now, so this reports only an
                // include whose meaning hangs on the order of the include path. The checks below
                // go on with the first holder.
                if (lib->second.size() > 1)
                    violations.push_back(file + " includes " + name + ", which several libraries hold: " +
                                         joined(lib->second));
                target = lib->second.front();
            } else if (auto prog = tree.program_headers.find(name); prog != tree.program_headers.end()) {
                target = prog->second.front();
            } else {
                continue;  // a header of the system or of a library outside the tree
            }
            const std::string target_folder = folder_of(target);
            if (is_library(folder) && !is_library(target_folder))
                violations.push_back("library file " + file + " includes the program's header " + target);
            if ((folder == "decoder" && target_folder == "rescue") || (folder == "rescue" && target_folder == "decoder"))
                violations.push_back(file + " includes " + target + ": the two decoders know nothing of each other");
            if (module_of(target) != module_of(file))
                module_graph[module_of(file)].insert(module_of(target));
            // Folder edges show circles that the modules do not: if cli/c includes player/p.h and
            // player/q includes cli/c.h, the modules run in a line q, c, p, yet the two libraries
            // need each other.
            if (target_folder != folder && is_library(folder) && is_library(target_folder))
                folder_graph[folder].insert(target_folder);
        }
    }
    for (const std::vector<std::string>& group : cycles(module_graph))
        violations.push_back("modules include each other: " + joined(group));
    for (const std::vector<std::string>& group : cycles(folder_graph))
        violations.push_back("libraries include each other: " + joined(group));
    return violations;
}
