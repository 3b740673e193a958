attribute vec2 position;
attribute vec2 texcoord;
uniform mat3 u_texcoords_matrix;
varying vec2 v_texcoord;
void main() {
  gl_Position = vec4(position, 0.0, 1.0);
  v_texcoord = (u_texcoords_matrix * vec3(texcoord, 1.0)).xy;
}
