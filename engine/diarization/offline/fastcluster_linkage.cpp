#include "engine/diarization/offline/fastcluster_linkage.h"

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

struct nan_error {};

// The input rows, the centroids of the merged nodes and the member counts.
class CentroidDissimilarity {
public:
    CentroidDissimilarity(const double* data, std::size_t count, std::size_t dimension)
        : data_(data), count_(count), dimension_(dimension), centroids_((count - 1) * dimension, 0.0),
          members_(2 * count - 1, 0) {
        for (std::size_t i = 0; i < count; ++i)
            members_[i] = 1;
    }

    const double* vector(std::size_t label) const {
        return label < count_ ? data_ + label * dimension_
                              : centroids_.data() + (label - count_) * dimension_;
    }

    // Squared Euclidean distance between two nodes; a NaN aborts the linkage.
    double distance(std::size_t a, std::size_t b) const {
        const double* x = vector(a);
        const double* y = vector(b);
        double sum = 0;
        for (std::size_t d = 0; d < dimension_; ++d) {
            const double difference = x[d] - y[d];
            sum += difference * difference;
        }
        if (std::isnan(sum))
            throw nan_error{};
        return sum;
    }

    void merge(std::size_t a, std::size_t b, std::size_t into) {
        const double na = members_[a], nb = members_[b];
        double* centroid = centroids_.data() + (into - count_) * dimension_;
        const double* x = vector(a);
        const double* y = vector(b);
        for (std::size_t d = 0; d < dimension_; ++d)
            centroid[d] = (na * x[d] + nb * y[d]) / (na + nb);
        members_[into] = members_[a] + members_[b];
    }

private:
    const double* data_;
    std::size_t count_;
    std::size_t dimension_;
    std::vector<double> centroids_;
    std::vector<std::int32_t> members_;
};

// A binary min-heap of node labels keyed by their nearest-neighbour distance.
class binary_min_heap {
public:
    binary_min_heap(std::vector<double>& keys, std::size_t capacity, std::size_t labels)
        : keys_(keys), heap_(capacity), position_(labels, 0), size_(capacity) {}

    void put(std::size_t position, std::size_t label) {
        heap_[position] = label;
        position_[label] = position;
    }

    void heapify() {
        if (size_ < 2)
            return;
        for (std::size_t i = size_ / 2; i-- > 0;)
            siftDown(i);
    }

    std::size_t argmin() const { return heap_[0]; }

    void remove(std::size_t label) {
        const std::size_t at = position_[label];
        --size_;
        if (at == size_)
            return;
        const double old = keys_[label];
        put(at, heap_[size_]);
        if (keys_[heap_[at]] <= old)
            siftUp(at);
        else
            siftDown(at);
    }

    void replace(std::size_t oldLabel, std::size_t newLabel, double key) {
        const std::size_t at = position_[oldLabel];
        const double old = keys_[oldLabel];
        put(at, newLabel);
        keys_[newLabel] = key;
        if (key <= old)
            siftUp(at);
        else
            siftDown(at);
    }

    void increased(std::size_t label) { siftDown(position_[label]); }

private:
    double key(std::size_t position) const { return keys_[heap_[position]]; }

    void swap(std::size_t i, std::size_t j) {
        const std::size_t a = heap_[i], b = heap_[j];
        put(i, b);
        put(j, a);
    }

    void siftDown(std::size_t i) {
        for (std::size_t j = 2 * i + 1; j < size_; j = 2 * i + 1) {
            std::size_t child = j;
            if (key(j) >= key(i)) {
                if (j + 1 >= size_ || key(j + 1) >= key(i))
                    return;
                child = j + 1;
            } else if (j + 1 < size_ && key(j + 1) < key(j)) {
                child = j + 1;
            }
            swap(i, child);
            i = child;
        }
    }

    void siftUp(std::size_t i) {
        while (i > 0 && key(i) < key((i - 1) / 2)) {
            swap(i, (i - 1) / 2);
            i = (i - 1) / 2;
        }
    }

    std::vector<double>& keys_;
    std::vector<std::size_t> heap_;
    std::vector<std::size_t> position_;
    std::size_t size_;
};

struct Merge {
    std::size_t a, b;
    double distance;
};

void linkage(const double* input, std::size_t N, std::size_t D, double* output) {
    CentroidDissimilarity nodes(input, N, D);
    const std::size_t labels = 2 * N - 1;
    std::vector<std::size_t> neighbour(labels, 0);
    std::vector<double> distance(labels, 0.0);
    // Active list over the labels; a successor of 0 marks a removed label.
    std::vector<std::size_t> successor(labels + 1), predecessor(labels + 1, 0);
    for (std::size_t i = 0; i <= labels; ++i)
        successor[i] = i + 1;
    for (std::size_t i = 1; i <= labels; ++i)
        predecessor[i] = i - 1;
    std::size_t start = 0;

    for (std::size_t i = 1; i < N; ++i) {
        double best = std::numeric_limits<double>::infinity();
        std::size_t nearest = 0;
        for (std::size_t j = 0; j < i; ++j) {
            const double d = nodes.distance(i, j);
            if (d < best) {
                best = d;
                nearest = j;
            }
        }
        neighbour[i] = nearest;
        distance[i] = best;
    }
    binary_min_heap heap(distance, N - 1, labels);
    for (std::size_t i = 1; i < N; ++i)
        heap.put(i - 1, i);
    heap.heapify();

    const auto unlink = [&](std::size_t label) {
        if (label == start) {
            start = successor[label];
        } else {
            successor[predecessor[label]] = successor[label];
            predecessor[successor[label]] = predecessor[label];
        }
        successor[label] = 0;
    };
    const auto nearestBelow = [&](std::size_t label) {
        neighbour[label] = start;
        distance[label] = nodes.distance(label, start);
        for (std::size_t j = successor[start]; j < label; j = successor[j]) {
            const double d = nodes.distance(label, j);
            if (d < distance[label]) {
                distance[label] = d;
                neighbour[label] = j;
            }
        }
    };

    std::vector<Merge> merges;
    merges.reserve(N - 1);
    for (std::size_t k = 0; k + 1 < N; ++k) {
        const std::size_t m = N + k;
        std::size_t a = heap.argmin();
        while (successor[neighbour[a]] == 0) {
            nearestBelow(a);
            heap.increased(a);
            a = heap.argmin();
        }
        const std::size_t b = neighbour[a];
        unlink(a);
        unlink(b);
        merges.push_back({a, b, distance[a]});
        if (m == 2 * N - 2)
            break;
        nodes.merge(a, b, m);
        // m joins the active list at its place: every label below it that is still active precedes it.
        nearestBelow(m);
        heap.remove(b > start ? b : start);
        heap.replace(a, m, distance[m]);
    }

    std::vector<double> sizes(N - 1, 0.0);
    for (std::size_t k = 0; k < merges.size(); ++k) {
        const auto [a, b, squared] = merges[k];
        const auto size = [&](std::size_t x) { return x < N ? 1.0 : sizes[x - N]; };
        sizes[k] = size(a) + size(b);
        double* row = output + 4 * k;
        row[0] = static_cast<double>(std::min(a, b));
        row[1] = static_cast<double>(std::max(a, b));
        row[2] = std::sqrt(squared);
        row[3] = sizes[k];
    }
}

} // namespace

extern "C" std::uint32_t fastcluster_compute_centroid_linkage(const double* input, std::uint64_t count,
                                                              std::uint64_t dimension, double* output,
                                                              std::uint64_t outputLength) {
    if (input == nullptr || output == nullptr)
        return 1;
    if (count == 0)
        return 0;
    if (dimension == 0)
        return 1;
    if (count >= (1ull << 31) || dimension >= (1ull << 31))
        return 2;
    if (outputLength < 4 * count - 4)
        return 3;
    if (count == 1)
        return 0;
    try {
        linkage(input, static_cast<std::size_t>(count), static_cast<std::size_t>(dimension), output);
        return 0;
    } catch (const std::bad_alloc&) {
        return 4;
    } catch (const nan_error&) {
        return 5;
    } catch (const std::exception&) {
        return 5;
    } catch (...) {
        return 255;
    }
}
