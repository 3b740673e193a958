/*
 * Turns packed SPIR-V into shader modules and pairs of those into complete Vulkan pipelines. Data
 * flows from newLibraryWithData, which parses and checks the container, through a lookup by name,
 * to newRenderPipelineState, which builds the layouts, render pass, sampler and pipeline in the
 * order in which they depend on each other. Each result stores its handles as soon as they exist,
 * so a failure half-way is cleaned up by the destructors. Functions and pipeline states share the
 * VulkanDevice, which therefore outlives their handles.
 */
#include "platform/gpu/metal_pipelines.h"

#include <vulkan/vulkan.h>

#include <cstring>

#include "platform/gpu/internal/vulkan_device.h"
#include "platform/gpu/metal_device.h"

namespace platform::gpu {

// A function that never got a device or a module is destroyed without calling Vulkan.
MTLFunction::~MTLFunction() {
  if (device_ && module_) vkDestroyShaderModule(device_->device, Handle<VkShaderModule>(module_), nullptr);
}

// An unknown name gives nullptr. The result shares ownership, so it stays usable after the library
// is gone.
std::shared_ptr<MTLFunction> MTLLibrary::newFunctionWithName(const std::string& name) const {
  auto it = functions_.find(name);
  return it == functions_.end() ? nullptr : it->second;
}

// The container is a four-byte tag, a version and a function count, then for each function a name
// length, the name, a code length and the code. One function with a 4-byte name and 20 bytes of
// code thus takes 12 + 4 + 4 + 4 + 20 = 44 bytes. Any malformed entry rejects the whole library,
// and the modules already made are freed with it.
std::shared_ptr<MTLLibrary> MTLDevice::newLibraryWithData(const std::vector<uint8_t>& data,
                                                          MTLError* error) {
  auto fail = [&](const char* why) -> std::shared_ptr<MTLLibrary> {
    if (error) *error = {1, why};
    return nullptr;
  };
  size_t at = 0;
  // Reads four bytes in the host's byte order and moves on. The offset never passes data.size(),
  // because each step forward is checked first, so the unsigned subtraction cannot wrap.
  auto u32 = [&](uint32_t* v) {
    if (data.size() - at < 4) return false;
    std::memcpy(v, data.data() + at, 4);
    at += 4;
    return true;
  };
  uint32_t version = 0, count = 0;
  if (data.size() < 4 || std::memcmp(data.data(), "BTSL", 4) != 0) return fail("not a shader library");
  at = 4;
  if (!u32(&version) || version != 1 || !u32(&count) || count > 64) return fail("unknown library version");
  auto library = std::make_shared<MTLLibrary>();
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t nameLength = 0, codeLength = 0;
    if (!u32(&nameLength) || nameLength == 0 || nameLength > 256 || data.size() - at < nameLength) {
      return fail("truncated function name");
    }
    std::string name(reinterpret_cast<const char*>(data.data() + at), nameLength);
    at += nameLength;
    // A SPIR-V header is five 32-bit words, hence at least 20 bytes, and the code must be whole
    // words.
    if (!u32(&codeLength) || codeLength < 20 || codeLength % 4 != 0 || data.size() - at < codeLength) {
      return fail("truncated function code");
    }
    // Names of any length can leave the code at an unaligned offset, so it is copied into 32-bit
    // words before Vulkan reads it through pCode.
    std::vector<uint32_t> code(codeLength / 4);
    std::memcpy(code.data(), data.data() + at, codeLength);
    at += codeLength;
    if (code[0] != 0x07230203u) return fail("function code is not SPIR-V");
    VkShaderModuleCreateInfo sci{};
  sci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    sci.codeSize = codeLength;
    sci.pCode = code.data();
    VkShaderModule module = VK_NULL_HANDLE;
    if (vkCreateShaderModule(device_->device, &sci, nullptr, &module) != VK_SUCCESS) {
      return fail("function code was refused");
    }
    auto f = std::make_shared<MTLFunction>();
    f->device_ = device_;
    f->module_ = Raw(module);
    f->name_ = name;
    // A repeated name replaces the earlier function, whose module is then destroyed.
    library->functions_[name] = std::move(f);
  }
  if (at != data.size()) return fail("bytes after the last function");
  return library;
}

// Also runs on a state that newRenderPipelineState gave up on: handles not reached yet are still
// zero and are skipped. Destruction goes backwards through the dependencies, the pipeline before
// the render pass and layouts it was made from.
MTLRenderPipelineState::~MTLRenderPipelineState() {
  if (!device_) return;
  VkDevice d = device_->device;
  if (pipeline_) vkDestroyPipeline(d, Handle<VkPipeline>(pipeline_), nullptr);
  if (render_pass_) vkDestroyRenderPass(d, Handle<VkRenderPass>(render_pass_), nullptr);
  if (pipeline_layout_) vkDestroyPipelineLayout(d, Handle<VkPipelineLayout>(pipeline_layout_), nullptr);
  if (set_layout_) vkDestroyDescriptorSetLayout(d, Handle<VkDescriptorSetLayout>(set_layout_), nullptr);
  if (sampler_) vkDestroySampler(d, Handle<VkSampler>(sampler_), nullptr);
}

// Both functions and a valid colour format are required, and errors carry code 2 where the library
// parser uses 1. The functions are needed only during this call: Vulkan lets shader modules be
// destroyed once the pipeline exists, so the state keeps no reference to them.
std::shared_ptr<MTLRenderPipelineState> MTLDevice::newRenderPipelineState(
    const MTLRenderPipelineDescriptor& desc, MTLError* error) {
  auto fail = [&](const char* why) -> std::shared_ptr<MTLRenderPipelineState> {
    if (error) *error = {2, why};
    return nullptr;
  };
  if (!desc.vertexFunction || !desc.fragmentFunction) return fail("missing function");
  const VkFormat format = Format(desc.colorAttachmentPixelFormat);
  if (format == VK_FORMAT_UNDEFINED) return fail("invalid colour attachment format");
  VkDevice d = device_->device;
  auto s = std::shared_ptr<MTLRenderPipelineState>(new MTLRenderPipelineState());
  s->device_ = device_;
  s->label_ = desc.label;
  s->format_ = desc.colorAttachmentPixelFormat;

  // These binding numbers are a contract with the shaders: uniform data for the vertex stage at
  // binding 0, the sampled texture for the fragment stage at binding 1, both in set 0.
  VkDescriptorSetLayoutBinding bindings[2] = {
      {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
      {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
  VkDescriptorSetLayoutCreateInfo dli{};
  dli.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  dli.bindingCount = 2;
  dli.pBindings = bindings;
  VkDescriptorSetLayout setLayout;
  if (vkCreateDescriptorSetLayout(d, &dli, nullptr, &setLayout) != VK_SUCCESS) return fail("set layout");
  s->set_layout_ = Raw(setLayout);
  VkPipelineLayoutCreateInfo pli{};
  pli.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  pli.setLayoutCount = 1;
  pli.pSetLayouts = &setLayout;
  VkPipelineLayout layout;
  if (vkCreatePipelineLayout(d, &pli, nullptr, &layout) != VK_SUCCESS) return fail("pipeline layout");
  s->pipeline_layout_ = Raw(layout);

  VkAttachmentDescription attachment{};
  attachment.format = format;
  attachment.samples = VK_SAMPLE_COUNT_1_BIT;
  // What the target held before is undefined once the pass begins, so pixels that no triangle
  // covers cannot be relied on.
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // The pass changes no layout on entry or exit: the image must already be in the colour
  // attachment layout when the pass begins, and it is left there.
  attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &ref;
  VkRenderPassCreateInfo rpi{};
  rpi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  rpi.attachmentCount = 1;
  rpi.pAttachments = &attachment;
  rpi.subpassCount = 1;
  rpi.pSubpasses = &subpass;
  VkRenderPass renderPass;
  if (vkCreateRenderPass(d, &rpi, nullptr, &renderPass) != VK_SUCCESS) return fail("render pass");
  s->render_pass_ = Raw(renderPass);

  VkSamplerCreateInfo sci{};
  sci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  sci.magFilter = sci.minFilter = VK_FILTER_LINEAR;
  sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  // Coordinates outside 0 to 1 repeat the border texels, so filtering at an edge does not blend in
  // the opposite side.
  sci.addressModeU = sci.addressModeV = sci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sci.maxLod = 0;
  VkSampler sampler;
  if (vkCreateSampler(d, &sci, nullptr, &sampler) != VK_SUCCESS) return fail("sampler");
  s->sampler_ = Raw(sampler);

  VkPipelineShaderStageCreateInfo stages[2] = {};
  stages[0].sType = stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = Handle<VkShaderModule>(desc.vertexFunction->module_);
  // Both stages enter at "main", whatever name the function has in the library; that name serves
  // for lookup only.
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = Handle<VkShaderModule>(desc.fragmentFunction->module_);
  stages[1].pName = "main";
  // Two separate streams, each with a stride of 8 bytes for two 4-byte floats, so vertex 3 starts
  // at byte 24 of both. Binding 0 feeds shader location 0 and binding 1 feeds location 1.
  VkVertexInputBindingDescription vb[2] = {{0, 8, VK_VERTEX_INPUT_RATE_VERTEX},
                                           {1, 8, VK_VERTEX_INPUT_RATE_VERTEX}};
  VkVertexInputAttributeDescription va[2] = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
                                             {1, 1, VK_FORMAT_R32G32_SFLOAT, 0}};
  VkPipelineVertexInputStateCreateInfo vi{};
  vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  vi.vertexBindingDescriptionCount = 2;
  vi.pVertexBindingDescriptions = vb;
  vi.vertexAttributeDescriptionCount = 2;
  vi.pVertexAttributeDescriptions = va;
  VkPipelineInputAssemblyStateCreateInfo ia{};
  ia.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo vp{};
  vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  // Only the counts are fixed here. Both rectangles are dynamic state, so one pipeline serves
  // targets of any size, but they must be set in the command buffer before a draw.
  vp.viewportCount = vp.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo rs{};
  rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  rs.cullMode = VK_CULL_MODE_NONE;
  rs.lineWidth = 1;
  VkPipelineMultisampleStateCreateInfo ms{};
  ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  // Blending stays off from the zero initialisation, so fragment output overwrites the target,
  // alpha included.
  VkPipelineColorBlendAttachmentState cba{};
  cba.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                       VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo cb{};
  cb.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  cb.attachmentCount = 1;
  cb.pAttachments = &cba;
  VkDynamicState dyn[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo ds{};
  ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  ds.dynamicStateCount = 2;
  ds.pDynamicStates = dyn;
  VkGraphicsPipelineCreateInfo gpi{};
  gpi.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  gpi.stageCount = 2;
  gpi.pStages = stages;
  gpi.pVertexInputState = &vi;
  gpi.pInputAssemblyState = &ia;
  gpi.pViewportState = &vp;
  gpi.pRasterizationState = &rs;
  gpi.pMultisampleState = &ms;
  gpi.pColorBlendState = &cb;
  gpi.pDynamicState = &ds;
  gpi.layout = layout;
  gpi.renderPass = renderPass;
  VkPipeline pipeline;
  if (vkCreateGraphicsPipelines(d, VK_NULL_HANDLE, 1, &gpi, nullptr, &pipeline) != VK_SUCCESS) {
    return fail("pipeline");
  }
  s->pipeline_ = Raw(pipeline);
  return s;
}

}  // namespace platform::gpu
