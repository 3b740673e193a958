precision highp float;
varying vec2 v_texcoord;
uniform sampler2D u_texture;
void main() {
  vec3 c = texture2D(u_texture, v_texcoord).rgb;
  gl_FragColor = vec4(dot(c, vec3(-0.114572108, -0.385427892, 0.5)) + 0.5,
                      dot(c, vec3(0.5, -0.454152912, -0.0458470918)) + 0.5, 0.0, 1.0);
}
