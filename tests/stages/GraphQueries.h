#pragma once

// Reading a built image graph back through describe(): which kernels it calls and with what.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/image/Image.h"

namespace graphquery {

// Every node once, output first, depth first.
inline std::vector<nlohmann::json> nodes(const platform::image::Image& image) { return image.describeEachNode(); }

// The arguments of the kernel nodes of that name, output first.
inline std::vector<nlohmann::json> kernelArguments(const platform::image::Image& image, const std::string& kernel) {
    std::vector<nlohmann::json> out;
    for (const auto& node : nodes(image)) {
        const auto& arguments = node["arguments"];
        if (arguments.is_object() && arguments.value("kernel", "") == kernel) out.push_back(arguments["arguments"]);
    }
    return out;
}

inline int count(const platform::image::Image& image, const std::string& operation) {
    int n = 0;
    for (const auto& node : nodes(image)) n += node["operation"] == operation ? 1 : 0;
    return n;
}

inline std::vector<double> numbers(const nlohmann::json& argument) {
    if (argument.is_number()) return {argument.get<double>()};
    return argument.get<std::vector<double>>();
}

}  // namespace graphquery
