#version 450
// The Metal-style vertex function: positions at buffer 0, texture
// coordinates at buffer 1, the texture-coordinate matrix at buffer 2. Clip
// space is flipped here so that +y is up, as the interface promises.
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 texcoord;
layout(set = 0, binding = 0) uniform Matrix { mat3 u_texcoords_matrix; };
layout(location = 0) out vec2 v_texcoord;
void main() {
  gl_Position = vec4(position.x, -position.y, 0.0, 1.0);
  v_texcoord = (u_texcoords_matrix * vec3(texcoord, 1.0)).xy;
}
