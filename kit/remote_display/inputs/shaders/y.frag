precision highp float;
varying vec2 v_texcoord;
uniform sampler2D u_texture;
void main() {
  vec3 c = texture2D(u_texture, v_texcoord).rgb;
  gl_FragColor = vec4(dot(c, vec3(0.212599993, 0.715200006, 0.0722000003)), 0.0, 0.0, 1.0);
}
