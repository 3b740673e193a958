#version 450
layout(location = 0) in vec2 v_texcoord;
layout(set = 0, binding = 1) uniform sampler2D u_texture;
layout(location = 0) out vec4 color;
void main() {
  vec3 c = texture(u_texture, v_texcoord).rgb;
  color = vec4(dot(c, vec3(-0.114572108, -0.385427892, 0.5)) + 0.5,
               dot(c, vec3(0.5, -0.454152912, -0.0458470918)) + 0.5, 0.0, 1.0);
}
