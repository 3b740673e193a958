/*
 * Declares the owners of shader modules and pipeline objects, and the descriptor that links them:
 * functions looked up in a library go into a descriptor, from which the device makes a pipeline
 * state. Vulkan handles are kept as 64-bit integers with zero for none, so users of these types
 * need no Vulkan header.
 */
#ifndef PLATFORM_GPU_METAL_PIPELINES_H_
#define PLATFORM_GPU_METAL_PIPELINES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpu/metal_types.h"

// Shader functions, the library they come in, and the render pipelines made
// from them.
namespace platform::gpu {

struct VulkanDevice;

class MTLFunction {
 public:
  ~MTLFunction();
  const std::string& name() const { return name_; }

 private:
  friend class MTLLibrary;
  friend class MTLDevice;
  // Shared so that the Vulkan device is still there when the destructor frees the module.
  std::shared_ptr<VulkanDevice> device_;
  uint64_t module_ = 0;
  std::string name_;
};

class MTLLibrary {
 public:
  std::shared_ptr<MTLFunction> newFunctionWithName(const std::string& name) const;
  std::string label;

 private:
  friend class MTLDevice;
  std::map<std::string, std::shared_ptr<MTLFunction>> functions_;
};

struct MTLRenderPipelineDescriptor {
  std::string label;
  std::shared_ptr<MTLFunction> vertexFunction;
  std::shared_ptr<MTLFunction> fragmentFunction;
  // Must be set by the caller: pipeline creation refuses a format that maps to no Vulkan format.
  MTLPixelFormat colorAttachmentPixelFormat = MTLPixelFormat::kInvalid;
};

class MTLRenderPipelineState {
 public:
  ~MTLRenderPipelineState();
  const std::string& label() const { return label_; }

 private:
  friend class MTLDevice;
  friend class MTLCommandBuffer;
  std::shared_ptr<VulkanDevice> device_;
  uint64_t set_layout_ = 0, pipeline_layout_ = 0, render_pass_ = 0, pipeline_ = 0, sampler_ = 0;
  MTLPixelFormat format_ = MTLPixelFormat::kInvalid;
  std::string label_;
};

}  // namespace platform::gpu

#endif  // PLATFORM_GPU_METAL_PIPELINES_H_
