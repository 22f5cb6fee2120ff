#pragma once
// zel::dsp::sample_rate_converter converts a mono sample stream from one rate to another by a reduced
// ratio L/M (output rate over input rate, see zel::math::reduce_ratio). The handle holds one of three
// cores behind abstract_concept: the shared pass-through for 1/1, one polyphase stage when max(L, M) <= 9,
// or a cascade of stages for the larger ratios of a fixed table (the 11025 Hz family against the 8000 and
// 12000 Hz families, and the factors 12, 16 and 24 both ways). A ratio none of these covers is refused:
// the converter logs an Error and throws instead of passing audio through at the wrong rate.
//
// A converter is a stream processor: process() may be called with blocks of any length; outputs that did
// not fit are kept for the next call, but only those of the last input sample of a call. Size the output
// with output_size(n) for n inputs, or feed at most input_size(m) inputs for m outputs. No lock: one
// thread at a time; clone() gives an independent converter another thread may own.

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_dsp_src_core.h"
#include "zel_location.h"
#include "zel_math.h"

namespace zel::dsp {

// y x 32768, rounded half away from zero, clamped to -32768..32767.
int16_t convert_to_int16(double y) noexcept;

class sample_rate_converter {
public:
    struct abstract_concept {
        virtual ~abstract_concept() = default;
        // An independent deep copy in the same state; empty for the shared pass-through.
        virtual auto_ptr<abstract_concept> clone() const = 0;
        virtual math::ratio ratio() const = 0;
        // Outputs that the next process() with n inputs writes, pending outputs included.
        virtual int32_t output_size(int32_t n) const = 0;
        // Fewest inputs for n outputs, pending outputs counted first (0 when n are pending).
        virtual int32_t input_size(int32_t n) const = 0;
        // Outputs of a whole stream of n inputs from the reset state, and its inverse.
        virtual int32_t total_output_size(int32_t n) const = 0;
        virtual int32_t total_input_size(int32_t n) const = 0;
        // Back to the built state: history cleared, nothing pending.
        virtual void reset() = 0;
        // Consumes every input sample and returns the number of outputs written to out.
        virtual int32_t process(array_ref<double> out, array_const_ref<double> in) = 0;
        virtual int32_t process(array_ref<float> out, array_const_ref<float> in) = 0;
        // int16 input is scaled by 2^-15, output by convert_to_int16.
        virtual int32_t process(array_ref<int16_t> out, array_const_ref<int16_t> in) = 0;
    };

    // Adapts a core (src_core_optimized or src_multi_stage_core) to abstract_concept.
    template <typename Core>
    class src final : public abstract_concept {
    public:
        explicit src(Core core) : core_(static_cast<Core&&>(core)) {}

        auto_ptr<abstract_concept> clone() const override;
        math::ratio ratio() const override { return core_.ratio(); }
        int32_t output_size(int32_t n) const override;
        int32_t input_size(int32_t n) const override;
        int32_t total_output_size(int32_t n) const override { return core_.total_outputs_for(n); }
        int32_t total_input_size(int32_t n) const override { return core_.total_inputs_for(n); }
        void reset() override;
        int32_t process(array_ref<double> out, array_const_ref<double> in) override;
        int32_t process(array_ref<float> out, array_const_ref<float> in) override;
        int32_t process(array_ref<int16_t> out, array_const_ref<int16_t> in) override;

        const Core& core() const noexcept { return core_; }

    private:
        template <typename Sample>
        int32_t process_samples(array_ref<Sample> out, array_const_ref<Sample> in);
        int32_t pending() const noexcept { return core_.produced() - read_position_; }

        int32_t read_position_ = 0;  // next undelivered output of the last input sample
        Core core_;
    };

    // The shared pass-through (ratio 1/1): copies min(in, out) samples; stateless, any thread.
    static abstract_concept* one_to_one() noexcept;

    // The pass-through.
    sample_rate_converter() noexcept : core_(one_to_one()) {}
    // Builds the core for a ratio. Raises zel::general_exception, after logging an Error with the
    // caller's location, when no core converts that ratio (terms not positive, or above 9 and not in the
    // cascade table).
    explicit sample_rate_converter(math::ratio r, const location& where = location::current());
    sample_rate_converter(const sample_rate_converter& other);
    sample_rate_converter(sample_rate_converter&& other) noexcept : core_(other.core_) { other.core_ = one_to_one(); }
    sample_rate_converter& operator=(const sample_rate_converter& other);
    sample_rate_converter& operator=(sample_rate_converter&& other) noexcept;
    ~sample_rate_converter();

    // Whether the ratio has a core (the constructor refuses the others).
    static bool supported(math::ratio r);

    abstract_concept* operator->() const noexcept { return core_; }
    abstract_concept& operator*() const noexcept { return *core_; }
    abstract_concept* get() const noexcept { return core_; }

private:
    abstract_concept* core_;  // owned unless it is one_to_one()
};

extern template class sample_rate_converter::src<src_core_optimized>;
extern template class sample_rate_converter::src<src_multi_stage_core>;

}  // namespace zel::dsp
