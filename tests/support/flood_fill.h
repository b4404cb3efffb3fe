// A plain flood fill over 8-connected marked pixels: the reference that the
// labelling is checked against.
#ifndef JTUVRA_TESTS_FLOOD_FILL_H
#define JTUVRA_TESTS_FLOOD_FILL_H

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace reference {

// The sums add up the coordinates of the component's pixels, so that dividing them by size gives
// its centre, as spot() does.
struct Component {
    int size = 0;
    int32_t sumX = 0;
    int32_t sumY = 0;
    int left = 0, top = 0, right = 0, bottom = 0;  // inclusive
};

// Components in the scan order of their first pixel.
inline std::vector<Component> components(const std::vector<bool>& marked, int width, int height) {
    std::vector<bool> seen(marked.size());
    std::vector<Component> result;
    std::vector<int> stack;
    // marked holds the picture row by row, at least width * height pixels. Each marked pixel not
    // yet seen starts a new component, which is filled completely before the scan goes on.
    for (int start = 0; start < width * height; ++start) {
        if (!marked[start] || seen[start]) continue;
        Component c;
        c.left = c.right = start % width;
        c.top = c.bottom = start / width;
        stack.push_back(start);
        seen[start] = true;
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const int x = i % width, y = i / width;
            ++c.size;
            c.sumX += x;
            c.sumY += y;
            c.left = std::min(c.left, x);
            c.right = std::max(c.right, x);
            c.top = std::min(c.top, y);
            c.bottom = std::max(c.bottom, y);
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    // Checked before the index is made, since a column outside would wrap to
                    // another row: at width 10, x -1 in row 2 gives 19, the last pixel of row 1.
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                    const int n = ny * width + nx;
                    if (marked[n] && !seen[n]) {
                        // Set on pushing, not on popping: a pixel with several marked neighbours
                        // would otherwise be pushed and counted more than once.
                        seen[n] = true;
                        stack.push_back(n);
                    }
                }
            }
        }
        result.push_back(c);
    }
    return result;
}

// The largest component of more than 300 pixels, the first among equals.
inline std::optional<std::pair<int, int>> spot(const std::vector<Component>& components) {
    const Component* best = nullptr;
    for (const Component& c : components) {
        // Strictly larger, so a later component of equal size doesn't replace the first.
        if (c.size > 300 && (best == nullptr || c.size > best->size)) best = &c;
    }
    if (best == nullptr) return std::nullopt;
    // Whole-number division drops the fraction: a sumX of 1000 over 301 pixels gives 3. The size
    // is above 300 here, never zero.
    return std::pair{best->sumX / best->size, best->sumY / best->size};
}

// The components of more than 300 pixels, largest first, equals in scan order.
inline std::vector<Component> spots(std::vector<Component> components) {
    components.erase(std::remove_if(components.begin(), components.end(),
                                    [](const Component& c) { return c.size <= 300; }),
                     components.end());
    // Stable, so equals stay in scan order and the first element is the component that spot()
    // picks.
    std::stable_sort(components.begin(), components.end(),
                     [](const Component& a, const Component& b) { return a.size > b.size; });
    return components;
}

}  // namespace reference

#endif
