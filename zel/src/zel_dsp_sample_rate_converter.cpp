#include "zel_dsp_sample_rate_converter.h"

#include <algorithm>
#include <cstring>

#include "zel_exception.h"
#include "zel_format.h"
#include "zel_incident.h"

namespace zel::dsp {

int16_t convert_to_int16(double y) noexcept {
    double v = y * 32768.0;
    v = v < 0 ? v - 0.5 : v + 0.5;
    if (v < -32768.0) return -32768;
    if (v > 32767.0) return 32767;
    return static_cast<int16_t>(v);
}

namespace {

inline double to_double(double x) noexcept { return x; }
inline double to_double(float x) noexcept { return x; }
inline double to_double(int16_t x) noexcept { return x * 0x1p-15; }

template <typename Sample>
Sample from_double(double y) noexcept {
    if constexpr (std::is_same_v<Sample, int16_t>) {
        return convert_to_int16(y);
    } else {
        return static_cast<Sample>(y);
    }
}

struct one_to_one_sample_rate_converter final : sample_rate_converter::abstract_concept {
    auto_ptr<abstract_concept> clone() const override { return auto_ptr<abstract_concept>(); }
    math::ratio ratio() const override { return {1, 1}; }
    int32_t output_size(int32_t n) const override { return n; }
    int32_t input_size(int32_t n) const override { return n; }
    int32_t total_output_size(int32_t n) const override { return n; }
    int32_t total_input_size(int32_t n) const override { return n; }
    void reset() override {}
    int32_t process(array_ref<double> out, array_const_ref<double> in) override { return copy(out, in); }
    int32_t process(array_ref<float> out, array_const_ref<float> in) override { return copy(out, in); }
    int32_t process(array_ref<int16_t> out, array_const_ref<int16_t> in) override { return copy(out, in); }

    // The two views may be the same memory.
    template <typename Sample>
    static int32_t copy(array_ref<Sample> out, array_const_ref<Sample> in) noexcept {
        const int32_t n = std::min(out.size(), in.size());
        if (n > 0) std::memmove(out.data(), in.data(), sizeof(Sample) * static_cast<size_t>(n));
        return n;
    }
};

}  // namespace

// ---- the core adapter ------------------------------------------------------------------------------------

template <typename Core>
auto_ptr<sample_rate_converter::abstract_concept> sample_rate_converter::src<Core>::clone() const {
    return auto_ptr<abstract_concept>(new src(*this));
}

template <typename Core>
int32_t sample_rate_converter::src<Core>::output_size(int32_t n) const {
    return core_.outputs_for(n) + pending();
}

template <typename Core>
int32_t sample_rate_converter::src<Core>::input_size(int32_t n) const {
    const int32_t waiting = pending();
    if (waiting >= n) return 0;
    return core_.inputs_for(n - waiting);
}

template <typename Core>
void sample_rate_converter::src<Core>::reset() {
    core_.reset();
    read_position_ = 0;
}

template <typename Core>
template <typename Sample>
int32_t sample_rate_converter::src<Core>::process_samples(array_ref<Sample> out, array_const_ref<Sample> in) {
    Sample* o = out.data();
    int32_t room = out.size();
    int32_t k = std::min(room, pending());
    const double* outputs = core_.outputs();
    for (int32_t i = 0; i < k; ++i) o[i] = from_double<Sample>(outputs[read_position_ + i]);
    read_position_ += k;
    o += k;
    room -= k;
    for (const Sample x : in) {
        core_.push(to_double(x));
        outputs = core_.outputs();  // a cascade's accumulator may have moved
        k = std::min(room, core_.produced());
        for (int32_t i = 0; i < k; ++i) o[i] = from_double<Sample>(outputs[i]);
        read_position_ = k;
        o += k;
        room -= k;
    }
    return out.size() - room;
}

template <typename Core>
int32_t sample_rate_converter::src<Core>::process(array_ref<double> out, array_const_ref<double> in) {
    return process_samples(out, in);
}
template <typename Core>
int32_t sample_rate_converter::src<Core>::process(array_ref<float> out, array_const_ref<float> in) {
    return process_samples(out, in);
}
template <typename Core>
int32_t sample_rate_converter::src<Core>::process(array_ref<int16_t> out, array_const_ref<int16_t> in) {
    return process_samples(out, in);
}

template class sample_rate_converter::src<src_core_optimized>;
template class sample_rate_converter::src<src_multi_stage_core>;

// ---- the handle ------------------------------------------------------------------------------------------

sample_rate_converter::abstract_concept* sample_rate_converter::one_to_one() noexcept {
    static one_to_one_sample_rate_converter instance;
    return &instance;
}

bool sample_rate_converter::supported(math::ratio r) {
    if (r == math::ratio{1, 1}) return true;
    if (r.numerator <= 0 || r.denominator <= 0) return false;
    return std::max(r.numerator, r.denominator) <= 9 || !src_multi_stage_core::plan(r).empty();
}

sample_rate_converter::sample_rate_converter(math::ratio r, const location& where) : core_(one_to_one()) {
    if (r == math::ratio{1, 1}) return;
    if (r.numerator > 0 && r.denominator > 0) {
        if (std::max(r.numerator, r.denominator) <= 9) {
            core_ = new src<src_core_optimized>(src_core_optimized(r));
            return;
        }
        const array<math::ratio> stages = src_multi_stage_core::plan(r);
        if (!stages.empty()) {
            core_ = new src<src_multi_stage_core>(src_multi_stage_core(r, stages.view()));
            return;
        }
    }
    // Passing the stream through would play it at the wrong rate.
    if (auto s = incident::error(where)) {
        s.append_message("No sample-rate conversion for this ratio");
        s.set_detail_formatted("Ratio", "%{}", r);
    }
    throw_general_exception(string::formatted("Unsupported sample-rate ratio %{}", r), where);
}

sample_rate_converter::sample_rate_converter(const sample_rate_converter& other) : core_(one_to_one()) {
    if (other.core_ != one_to_one()) core_ = other.core_->clone().release();
}

sample_rate_converter& sample_rate_converter::operator=(const sample_rate_converter& other) {
    if (this != &other) {
        sample_rate_converter copy(other);
        std::swap(core_, copy.core_);
    }
    return *this;
}

sample_rate_converter& sample_rate_converter::operator=(sample_rate_converter&& other) noexcept {
    std::swap(core_, other.core_);
    return *this;
}

sample_rate_converter::~sample_rate_converter() {
    if (core_ != nullptr && core_ != one_to_one()) delete core_;
}

}  // namespace zel::dsp
